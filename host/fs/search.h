#pragma once
#include <cstdint>
#include <string>

#include "bridge/json.h"

namespace qv {

// Paths of files under `dir` whose lower-cased name contains the lower-cased query,
// depth first in the system's order, at most `limit` of them. Folders seven levels down
// and folders named .git, dist, target or node_modules are never read; unreadable folders
// are passed over silently, and so is a link back to a folder the search is inside. A search
// that reads too many folders or takes too long answers with what it found by then.
Json search_files(const std::string& dir, const std::string& query, uint64_t limit);

}  // namespace qv
