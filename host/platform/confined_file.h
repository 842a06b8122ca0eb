#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace qv::platform {

// Reads the regular file at root + "/" + relative whole, but only when the file actually
// opened lies inside root once every symbolic link is resolved (root's own links
// included). nullopt for anything else: missing, not a regular file, outside root,
// unreadable, or larger than max_bytes. Never blocks on a FIFO or device.
std::optional<std::string> read_file_beneath(const std::string& root, const std::string& relative, size_t max_bytes);

}  // namespace qv::platform
