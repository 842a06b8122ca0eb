#pragma once
#include <string>

#include "bridge/json.h"

namespace qv {

class CommandTable;

// Exact texts the Page and its tests rely on.
inline constexpr const char* kClipboardInaccessible =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kClipboardNoText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kClipboardWriteFailed = "Could not place the specified text to the clipboard";
inline constexpr const char* kOnlyHttp = "only http(s) urls are allowed";

Result open_in_browser_url(const std::string& url);
// `path` made absolute against the current folder, checked to exist, then shown.
Result reveal(const std::string& path);

void register_desktop_commands(CommandTable& table);

}  // namespace qv
