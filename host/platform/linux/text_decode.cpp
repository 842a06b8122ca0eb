/*
 * Turns the bytes of a console line into UTF-8. Valid UTF-8 is returned untouched before any
 * byte-order mark is looked at; other input goes through lossy repair or, by way of convert,
 * through iconv. Bad input is not reported as an error: it shows up as replacement marks in the
 * text.
 */
#include "platform/text_decode.h"

#include <iconv.h>

#include <cerrno>

#include "platform/utf8_check.h"

namespace qv::platform {
namespace {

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
        // iconv moves in and in_left past what it consumed, so after E2BIG (buf is full) the next
        // pass resumes there with an emptied buffer.
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, size_t(o - buf));
        if (r != size_t(-1)) continue;
        if (errno == E2BIG) continue;
        // Malformed (EILSEQ) or cut short at the end (EINVAL): one replacement, skip a unit.
        out += utf8::kReplacement;
        // An odd last byte of UTF-16 leaves in_left 1 with unit 2; skipping 1 keeps the unsigned
        // in_left from wrapping.
        size_t skip = in_left < unit ? in_left : unit;
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) { return utf8::valid(bytes); }

std::string utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

std::string decode_console_line(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    // Valid text has already returned with its mark kept, so only damaged text loses the mark
    // here.
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return convert("UTF-16LE", bytes.substr(2), 2);
    if (bytes.starts_with("\xFE\xFF")) return convert("UTF-16BE", bytes.substr(2), 2);
    return convert("GBK", bytes, 1);
}

}  // namespace qv::platform
