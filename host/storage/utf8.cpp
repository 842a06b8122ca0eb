#include "storage/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv {
namespace {

// Length of the valid sequence at `i`, or 0; `*consumed` is how many bytes an invalid
// one spans (the longest prefix that could still have become valid, at least 1).
size_t sequence_at(const unsigned char* s, size_t n, size_t i, size_t* consumed) {
    unsigned char c = s[i];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        *consumed = 1;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= n) {
            *consumed = k;
            return 0;
        }
        unsigned char b = s[i + k];
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            *consumed = k;
            return 0;
        }
    }
    return len;
}

// Index of the first byte that is not part of a valid sequence, or n.
size_t valid_prefix(std::string_view text) {
    auto s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Most text is ASCII: test eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t consumed;
        size_t len = sequence_at(s, n, i, &consumed);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return valid_prefix(text) == text.size(); }

std::string utf8_lossy(std::string text) {
    size_t bad = valid_prefix(text);
    if (bad == text.size()) return text;
    auto s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::string out;
    out.reserve(n + 16);
    out.append(text, 0, bad);
    size_t i = bad;
    while (i < n) {
        if (s[i] < 0x80) {
            out.push_back(char(s[i++]));
            continue;
        }
        size_t consumed;
        size_t len = sequence_at(s, n, i, &consumed);
        if (len) {
            out.append(text, i, len);
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += consumed;
        }
    }
    return out;
}

}  // namespace qv
