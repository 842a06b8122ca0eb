#include "stores/stores.h"

#include <limits>

#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"
#include "stores/lines.h"

namespace qv::stores {
namespace {

std::filesystem::path rounds_file(const std::filesystem::path& dir) { return dir / "memory" / "rounds.jsonl"; }
std::filesystem::path manual_file(const std::filesystem::path& dir) { return dir / "memory" / "manual.json"; }
std::filesystem::path run_file(const std::filesystem::path& dir, const std::string& id) {
    return dir / "runs" / (id + ".jsonl");
}

const std::string kBadRunId = "invalid run id: it must not contain a path separator, \"..\" or NUL";

}  // namespace

Result memory_append(const std::filesystem::path& dir, std::string_view line) {
    return append_line(rounds_file(dir), line);
}

Result memory_load(const std::filesystem::path& dir, uint64_t max_lines) {
    return load_lines(rounds_file(dir), max_lines);
}

Json memory_manual_load(const std::filesystem::path& dir) {
    auto text = platform::read_prefix(manual_file(dir), std::numeric_limits<uint64_t>::max());
    if (!text || !is_valid_utf8(*text)) return "[]";
    return std::move(*text);
}

Result memory_manual_save(const std::filesystem::path& dir, std::string_view json) {
    if (auto made = platform::create_folders(dir / "memory"); !made) return std::unexpected(wire_error(made.error()));
    // Replaced whole: a save cut short by a crash must not wipe the curated list.
    if (auto w = platform::replace_contents(manual_file(dir), json); !w)
        return std::unexpected(wire_error(w.error()));
    return nullptr;
}

bool valid_run_id(std::string_view id) {
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           id.find("..") == std::string_view::npos;
}

Result run_events_append(const std::filesystem::path& dir, const std::string& run_id, std::string_view event) {
    if (!valid_run_id(run_id)) return std::unexpected(kBadRunId);
    return append_line(run_file(dir, run_id), event);
}

Result run_events_load(const std::filesystem::path& dir, const std::string& run_id) {
    if (!valid_run_id(run_id)) return std::unexpected(kBadRunId);
    return load_lines(run_file(dir, run_id), std::numeric_limits<uint64_t>::max());
}

}  // namespace qv::stores
