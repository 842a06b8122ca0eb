#pragma once
#include <expected>
#include <filesystem>
#include <string>

// Hands things to the desktop: a web address to the user's browser, a file to the file
// manager. Neither waits for the program it starts; errors are the wire texts.
namespace qv::platform {

// The address goes to the opener as one argument; no shell sees it.
std::expected<void, std::string> open_url(const std::string& url);

// Shows `path` (absolute, existing) selected in the file manager, or opens its folder
// when no file manager offers that.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace qv::platform
