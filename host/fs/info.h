#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace qv {

// The folder's entries: name, is_dir (links are not folders), size.
Result list_entries(const std::filesystem::path& dir);
// exists / size / modified_ms; a missing or unreadable path is data, not an error.
Json stat_record(const std::filesystem::path& path);
// path / name / size / exists for each path, in order.
Json meta_records(const std::vector<std::string>& paths);
// The last component of a path, or the whole path when it has none ("/", "a/..").
std::string last_component(const std::string& path);

}  // namespace qv
