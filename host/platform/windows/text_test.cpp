#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/text_decode.h"

namespace qv::platform {
namespace {

using namespace std::string_literals;

TEST(DecodeConsoleLine, PicksTheEncoding) {
    std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"中文", "中文"},
        {"\xEF\xBB\xBF"
         "bom kept",
         "\xEF\xBB\xBF"
         "bom kept"},                  // valid UTF-8 stays as it is
        {"\xD6\xD0\xCE\xC4", "中文"},  // GBK
        {"\xB2\xE2\xCA\xD4 ok", "测试 ok"},
        {"\xC3\xFB\xB3\xC6: \xCE\xC4\xBC\xFE", "名称: 文件"},
        {"\xFF\xFE"
         "A\x00\x2D\x4E"s,
         "A中"},  // UTF-16LE with BOM
        {"\xFE\xFF"
         "\x00"
         "A\x4E\x2D"s,
         "A中"},  // UTF-16BE with BOM
        {"\xFF\xFE"
         "\x3D\xD8\x00\xDE"s,
         "😀"},  // a surrogate pair
        {"\xFF\xFE"
         "\x00\xD8"
         "A\x00"s,
         "\xEF\xBF\xBD"
         "A"},  // an unpaired surrogate
        {"\xFF\xFE"
         "A\x00"
         "B"s,
         "A\xEF\xBF\xBD"},  // odd trailing byte
        {"\xEF\xBB\xBF"
         "a\xFF",
         "a\xEF\xBF\xBD"},                   // UTF-8 BOM, bad byte
        {"\xD6\xD0\xFF", "中\xEF\xBF\xBD"},  // not GBK either
        {"\xD6\xD0\xD6", "中\xEF\xBF\xBD"},  // cut short
        {"\xD6\x0A"
         "x",
         "\xEF\xBF\xBD\nx"},  // a bad partner is read afresh
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_console_line(in), out) << in;
}

TEST(ToLower, FullUnicodeNotJustAscii) {
    std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"ABC xyz", "abc xyz"},
        {"ÀÉÎÕÜ", "àéîõü"}, {"ΑΒΓ", "αβγ"},
        {"ЖУК", "жук"},     {"中文 README.TXT", "中文 readme.txt"},
        {"Ⅻ", "ⅻ"},         {"𐐀", "𐐨"},  // outside the BMP (Deseret)
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

}  // namespace
}  // namespace qv::platform
