#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"

namespace qv::tools {

// Reads a key sequence in the SendKeys notation into press/release events:
//   plain characters are typed as they are; ~ is Enter;
//   {NAME} is a special key (ENTER, TAB, ESC, BS, DEL, F1..F24, ...), {x} a literal
//   character (also one of + ^ % ~ ( ) { } [ ]), and {NAME n} repeats it n times;
//   + ^ % hold Shift, Ctrl, Alt for the next key, or for a whole group in parentheses.
// A malformed sequence is an error naming the problem; nothing is produced then.
std::expected<std::vector<platform::KeyEvent>, std::string> parse_send_keys(std::string_view keys);

}  // namespace qv::tools
