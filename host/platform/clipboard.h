#pragma once
#include <expected>
#include <string>

#include "platform/error.h"

namespace qv::platform {

// The clipboard's text, cut at the first NUL.
// Fails with NoDisplay or TimedOut when the clipboard cannot be reached, Empty when it holds
// no text, TooLarge for a text the clipboard cannot take.
Outcome<std::string> clipboard_text();
Outcome<> set_clipboard_text(const std::string& text);

}  // namespace qv::platform
