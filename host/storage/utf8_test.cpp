#include "storage/utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"中文 🙂", "中文 🙂"},
        {"abcd\xE2", "abcd" + R},      // a three-byte character cut after one byte
        {"abcd\xE2\x82", "abcd" + R},  // ... and after two
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},                  // overlong form: two bad bytes
        {"\xED\xA0\x80", R + R + R},          // a surrogate is not text
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xF0\x9F\x99", R},
        {"x\xE2\x28\xA1y", "x" + R + "(" + R + "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
}  // namespace qv
