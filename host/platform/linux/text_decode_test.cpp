#include "platform/text_decode.h"

#include <gtest/gtest.h>

using qv::platform::decode_console_line;
using qv::platform::is_utf8;
using qv::platform::utf8_lossy;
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
        {"\xFF\xFE"
         "A\x00\x2D\x4E"s,
         "A中"},  // UTF-16LE with BOM
        {"\xFE\xFF"
         "\x00"
         "A\x4E\x2D"s,
         "A中"},  // UTF-16BE with BOM
        {"\xFF\xFE"
         "A\x00"
         "B"s,
         "A\xEF\xBF\xBD"},  // odd trailing byte
        {"\xEF\xBB\xBF"
         "a\xFF",
         "a\xEF\xBF\xBD"},                   // UTF-8 BOM, bad byte
        {"\xD6\xD0\xFF", "中\xEF\xBF\xBD"},  // not GBK either
        {"\xD6", "\xEF\xBF\xBD"},            // cut short
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_console_line(in), out) << in;
}

TEST(Utf8, StrictCheckAndLossyRepair) {
    std::pair<std::string, bool> checks[] = {
        {"", true},          {"a\xC3\xA9", true},     {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xE4\xB8", false},
    };
    for (const auto& [in, ok] : checks) EXPECT_EQ(is_utf8(in), ok) << in;
    EXPECT_EQ(utf8_lossy("a\xE4\xB8"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");  // one mark per broken sequence
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
