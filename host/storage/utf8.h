#pragma once
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view text);

// UTF-8 text with each invalid sequence (the longest start of a valid one, or one byte)
// replaced by U+FFFD; valid input is handed back without a copy.
std::string utf8_lossy(std::string text);

// The exact failure text for stored text that is not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace qv
