#include "platform/text_decode.h"

#include <windows.h>

#include "platform/utf8_check.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr wchar_t kReplacement = 0xFFFD;

// GBK one character at a time, so a malformed part costs one U+FFFD instead of the
// whole line: the code page call refuses a text with any bad byte in it.
std::string from_gbk(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    auto take = [&](size_t at, int n) {
        wchar_t w[2];
        int got = ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data() + at, n, w, 2);
        if (got > 0) out.append(w, size_t(got));
        return got > 0;
    };
    for (size_t i = 0; i < bytes.size();) {
        uint8_t c = uint8_t(bytes[i]);
        if (c < 0x80) {
            out.push_back(wchar_t(c));
            ++i;
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < bytes.size() && take(i, 2)) {
            i += 2;
        } else if (!(c >= 0x81 && c <= 0xFE) && take(i, 1)) {  // 0x80 is the euro sign in code page 936
            ++i;
        } else {
            // A lead byte whose partner does not fit, or one cut short: the next byte is
            // read afresh, as it may start a character of its own.
            out.push_back(kReplacement);
            ++i;
        }
    }
    return win::narrow(out);
}

// UTF-16 in either byte order; an odd last byte is a character cut short. An unpaired
// surrogate comes out of the UTF-8 conversion as U+FFFD.
std::string from_utf16(std::string_view bytes, bool big_endian) {
    std::wstring units;
    units.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint8_t a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
        units.push_back(wchar_t(big_endian ? (a << 8 | b) : (b << 8 | a)));
    }
    if (bytes.size() % 2) units.push_back(kReplacement);
    return win::narrow(units);
}

}  // namespace

bool is_utf8(std::string_view bytes) { return utf8::valid(bytes); }

std::string utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

std::string decode_console_line(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), true);
    return from_gbk(bytes);
}

}  // namespace qv::platform
