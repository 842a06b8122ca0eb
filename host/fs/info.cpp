/*
 * Turns what the platform layer reports about files into JSON for the Page. Listing a folder can
 * fail and then returns the error text; the two status functions always answer, with zeros where a
 * path has no status.
 */
#include "fs/info.h"

#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"

namespace qv {

Result list_entries(const std::filesystem::path& dir) {
    Json out = Json::array();
    auto listed = platform::list_folder(dir, [&](const platform::ListedEntry& e) {
        Json entry = Json::object();
        // File names may hold bytes that are not UTF-8, which the JSON library by default refuses
        // to dump.
        entry["name"] = utf8_lossy(std::string(e.name));
        entry["is_dir"] = e.is_dir;
        entry["size"] = e.size;
        out.push_back(std::move(entry));
    });
    if (!listed) return std::unexpected(wire_error(listed.error()));
    return out;
}

Json stat_record(const std::filesystem::path& path) {
    auto st = platform::path_status(path);
    Json out = Json::object();
    out["exists"] = st.has_value();
    out["size"] = st ? st->size : 0;
    out["modified_ms"] = st ? st->modified_ms : 0;
    return out;
}

// The loop stops at a root, whose parent is itself. "rel/name.txt/." loses its "." and gives
// "name.txt".
std::string last_component(const std::string& path) {
    // Trailing separators and "." components name the same place ("a/" and "a/." are "a").
    std::filesystem::path p(path);
    while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) p = p.parent_path();
    auto last = p.filename();
    if (last.empty() || last == "..") return path;
    return last.string();
}

Json meta_records(const std::vector<std::string>& paths) {
    Json out = Json::array();
    for (const auto& p : paths) {
        auto st = platform::path_status(platform::utf8_path(p));
        Json record = Json::object();
        // The caller's own spelling, so it can match records to its request.
        record["path"] = p;
        record["name"] = last_component(p);
        record["size"] = st ? st->size : 0;
        record["exists"] = st.has_value();
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace qv
