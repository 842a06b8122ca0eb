#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "bridge/json.h"

namespace qv {

// Deep enough for any message the Host exchanges; shallow enough that the recursive
// parts of the JSON library (copy, dump, compare) stay far from the end of a stack.
inline constexpr size_t kMaxJsonDepth = 512;

// The error when a text nests arrays and objects past the limit.
inline constexpr const char* kJsonTooDeep = "JSON nests too deeply";

// Parses JSON that comes from outside the Host. Nesting past `max_depth` arrays and
// objects is refused while the text is read, so a hostile text never becomes a deep
// value. The error is kJsonTooDeep or the parser's description of the syntax error.
std::expected<Json, std::string> parse_json_bounded(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace qv
