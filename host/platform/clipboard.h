#pragma once
#include <expected>
#include <string>

namespace qv::platform {

enum class ClipboardError {
    Inaccessible,   // no display, or the clipboard did not answer
    NoText,         // empty, or holds no text
    WriteFailed,
};

// The clipboard's text, cut at the first NUL.
std::expected<std::string, ClipboardError> clipboard_text();
std::expected<void, ClipboardError> set_clipboard_text(const std::string& text);

}  // namespace qv::platform
