#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Small UTF-8 text helpers shared by the process and download commands.
namespace qv::text {

// Length of the white-space character (Unicode White_Space) that starts `s`, or 0.
inline size_t white_space_at(std::string_view s) {
    if (s.empty()) return 0;
    auto c = uint8_t(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
    if (c == 0xC2) return is("\xC2\x85") + is("\xC2\xA0");
    if (c == 0xE1) return is("\xE1\x9A\x80");
    if (c == 0xE3) return is("\xE3\x80\x80");
    if (c == 0xE2 && s.size() >= 3 && uint8_t(s[1]) == 0x80) {
        auto d = uint8_t(s[2]);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && s.starts_with("\xE2\x81\x9F")) return 3;
    return 0;
}

inline std::string_view trim_start(std::string_view s) {
    while (size_t n = white_space_at(s)) s.remove_prefix(n);
    return s;
}

inline std::string_view trim_end(std::string_view s) {
    for (;;) {
        size_t cut = 0;
        // The last character starts at most 3 bytes before the end.
        for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
            auto tail = s.substr(s.size() - back);
            if (white_space_at(tail) == back) {
                cut = back;
                break;
            }
        }
        if (cut == 0) return s;
        s.remove_suffix(cut);
    }
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace qv::text
