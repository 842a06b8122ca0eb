#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The strict UTF-8 rules both systems' text decoding shares; plain C++, no system calls.
namespace qv::platform::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is malformed;
// `bad` then tells how many bytes form the maximal malformed part (one U+FFFD each).
inline size_t sequence(std::string_view s, size_t& bad) {
    auto b = [&](size_t i) { return uint8_t(s[i]); };
    uint8_t c = b(0);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        need = 2;
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F;
    else
        return 0;
    for (size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        uint8_t lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
        if (b(i) < lower || b(i) > upper) return 0;
        bad = i + 1;
    }
    return need + 1;
}

inline bool valid(std::string_view bytes) {
    size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        if (uint8_t(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = sequence(bytes.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        size_t n = sequence(bytes.substr(i), bad);
        if (n == 0) {
            out += kReplacement;
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace qv::platform::utf8
