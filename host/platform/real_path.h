#pragma once
#include <filesystem>

#include "platform/files.h"

namespace qv::platform {

// Where a write to the absolute `path` would land: every symbolic link on the way is
// followed, a dangling last one included (creating through it makes its target), and "."
// and ".." are applied to the folders really reached. Components that do not exist yet are
// kept as written. A path that is not absolute, or a loop of links, is an error.
Outcome<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace qv::platform
