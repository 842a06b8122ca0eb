#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::relay {

// Requests whose head grows to this many bytes without its blank line are dropped.
inline constexpr size_t kMaxHeadBytes = 65'537;

// The header through which the mobile page proves it was paired with this computer.
inline constexpr std::string_view kPairHeader = "x-quvera-pair";

struct RequestHead {
    std::string method;
    std::string path;             // cut at the first "?"; "/" when the line has none
    uint64_t content_length = 0;  // 0 when missing or unreadable
    std::string pair_key;         // the pairing header's value, empty when absent
};

// Byte count of the head (through CR LF CR LF) once the buffer holds all of it.
// `searched_from` lets a caller skip bytes it already looked at.
std::optional<size_t> head_length(std::string_view buffer, size_t searched_from = 0);

// Reads the request line, the body length and the pairing header of a complete head.
RequestHead parse_head(std::string_view head);

}  // namespace qv::relay
