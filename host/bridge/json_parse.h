#pragma once
#include <cstddef>
#include <expected>
#include <optional>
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
// Lone surrogate escapes (a "\ud83d" with no low half after it, a low half alone) become
// U+FFFD, as a browser shows them.
std::expected<Json, std::string> parse_json_bounded(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The "id" of a message that parse_json_bounded() refuses (too deep, or broken after its id),
// when it is a number or a text: such a message is still answered under its id.
std::optional<Json> top_level_id(std::string_view text);

// The text with every lone surrogate escape inside its strings replaced by "\ufffd"; nullopt
// when there is none, so the usual text is not copied.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace qv
