#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.h"

// Hands things to the desktop: a web address to the user's browser, a file to the file
// manager. Neither waits for the program it starts.
namespace qv::platform {

// The address goes to the opener as one argument; no shell sees it.
Outcome<> open_url(const std::string& url);

// Shows `path` (absolute, existing) selected in the file manager, or opens its folder
// when no file manager offers that.
Outcome<> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace qv::platform
