#include "platform/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace qv::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is malformed;
// `bad` then tells how many bytes form the maximal malformed part (one U+FFFD each).
size_t utf8_sequence(std::string_view s, size_t& bad) {
    auto b = [&](size_t i) { return uint8_t(s[i]); };
    uint8_t c = b(0);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 0;
    for (size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        uint8_t lower = i == 1 ? lo : 0x80, upper = i == 1 ? hi : 0xBF;
        if (b(i) < lower || b(i) > upper) return 0;
        bad = i + 1;
    }
    return need + 1;
}

std::string convert(const char* from, std::string_view bytes, size_t unit) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) return utf8_lossy(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    auto* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buf[4096];
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, size_t(o - buf));
        if (r != size_t(-1)) continue;
        if (errno == E2BIG) continue;
        // Malformed (EILSEQ) or cut short at the end (EINVAL): one replacement, skip a unit.
        out += kReplacement;
        size_t skip = in_left < unit ? in_left : unit;
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        if (uint8_t(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = utf8_sequence(bytes.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        size_t n = utf8_sequence(bytes.substr(i), bad);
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

std::string decode_console_line(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return convert("UTF-16LE", bytes.substr(2), 2);
    if (bytes.starts_with("\xFE\xFF")) return convert("UTF-16BE", bytes.substr(2), 2);
    return convert("GBK", bytes, 1);
}

}  // namespace qv::platform
