#include "stores/stores.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"
#include "stores/lines.h"

namespace qv::stores {
namespace {

std::filesystem::path rounds_file(const std::filesystem::path& dir) { return dir / "memory" / "rounds.jsonl"; }
std::filesystem::path manual_file(const std::filesystem::path& dir) { return dir / "memory" / "manual.json"; }
std::filesystem::path schedules_file(const std::filesystem::path& dir) { return dir / "schedules.json"; }
std::filesystem::path run_file(const std::filesystem::path& dir, const std::string& id) {
    return dir / "runs" / (id + ".jsonl");
}

// Hides qv::kNotUtf8 within this namespace; both hold the same text, so the manual list and the
// line files report bad encoding alike.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kBadBackupName =
    "invalid backup name: use 1 to 120 letters, digits, \".\", \"-\" or \"_\", not starting with \".\"";
const std::string kBadRunId = "invalid run id: it must not contain a path separator, \"..\" or NUL";

}  // namespace

Result memory_append(const std::filesystem::path& dir, std::string_view line) {
    return append_line(rounds_file(dir), line);
}

Result memory_load(const std::filesystem::path& dir, uint64_t max_lines) {
    return load_lines(rounds_file(dir), max_lines);
}

namespace {

// Only a list never saved is empty; a list that is there but cannot be read must not look
// empty, or the next save would replace it with whatever the Page holds.
Result load_whole_list(const std::filesystem::path& file) {
    if (!platform::path_status(file)) return "[]";
    auto text = platform::read_prefix(file, std::numeric_limits<uint64_t>::max());
    if (!text) return std::unexpected(wire_error(text.error()));
    if (!is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*text);
}

}  // namespace

Result memory_manual_load(const std::filesystem::path& dir) { return load_whole_list(manual_file(dir)); }

Result memory_manual_save(const std::filesystem::path& dir, std::string_view json) {
    if (auto made = platform::create_folders(dir / "memory"); !made) return std::unexpected(wire_error(made.error()));
    // Replaced whole: a save cut short by a crash must not wipe the curated list.
    if (auto w = platform::replace_contents(manual_file(dir), json); !w) return std::unexpected(wire_error(w.error()));
    return nullptr;
}

Result schedules_load(const std::filesystem::path& dir) { return load_whole_list(schedules_file(dir)); }

Result schedules_save(const std::filesystem::path& dir, std::string_view json) {
    if (auto made = platform::create_folders(dir); !made) return std::unexpected(wire_error(made.error()));
    // Replaced whole: a save cut short must not lose the schedules or when they last ran.
    if (auto w = platform::replace_contents(schedules_file(dir), json); !w)
        return std::unexpected(wire_error(w.error()));
    return nullptr;
}

// The size counts bytes. The allowed set has no path separator, and refusing a leading dot also
// rules out "." and "..", so the name stays a single file inside backups/.
bool valid_backup_name(std::string_view name) {
    if (name.empty() || name.size() > 120 || name.front() == '.') return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

Result backup_save(const std::filesystem::path& dir, std::string_view name, std::string_view text) {
    if (!valid_backup_name(name)) return std::unexpected(std::string(kBadBackupName));
    const auto folder = dir / "backups";
    if (auto made = platform::create_folders(folder); !made) return std::unexpected(wire_error(made.error()));
    const std::filesystem::path wanted(name);
    const auto stem = wanted.stem().string();
    const auto extension = wanted.extension().string();
    auto path = folder / wanted;
    // An earlier copy is never replaced: each one is the only record of what it kept. The name
    // is chosen and taken under one lock, or two saves at once would both pick the same free
    // name and one copy would be lost (one Host runs per user, so a process lock is enough).
    static std::mutex choosing;
    std::lock_guard guard(choosing);
    for (unsigned n = 2; platform::path_status(path).has_value(); ++n)
        path = folder / (stem + "-" + std::to_string(n) + extension);
    if (auto w = platform::replace_contents(path, text); !w) return std::unexpected(wire_error(w.error()));
    return Json(path.string());
}

bool valid_run_id(std::string_view id) {
    // The explicit length 3 keeps the NUL in the search set; from the pointer alone the view would
    // end before it.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           id.find("..") == std::string_view::npos;
}

Result run_events_append(const std::filesystem::path& dir, const std::string& run_id, std::string_view event) {
    if (!valid_run_id(run_id)) return std::unexpected(kBadRunId);
    return append_line(run_file(dir, run_id), event);
}

Result run_events_load(const std::filesystem::path& dir, const std::string& run_id) {
    if (!valid_run_id(run_id)) return std::unexpected(kBadRunId);
    // The largest limit keeps every line; a run without a file loads as an empty list.
    return load_lines(run_file(dir, run_id), std::numeric_limits<uint64_t>::max());
}

}  // namespace qv::stores
