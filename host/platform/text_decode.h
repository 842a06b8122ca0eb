#pragma once
#include <string>
#include <string_view>

namespace qv::platform {

// Strict UTF-8 check (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view bytes);

// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Text of one line written by a child process: UTF-8 when it is valid; otherwise a
// byte-order mark picks UTF-8, UTF-16LE or UTF-16BE, and without one the bytes are
// taken as GBK (what programs on Chinese systems print). Malformed parts become U+FFFD.
std::string decode_console_line(std::string_view bytes);

}  // namespace qv::platform
