/*
 * Checks the key sequence parser through tables of input and expected outcome. For accepted input,
 * render turns the events into a short string, so order and nesting can be compared at a glance;
 * for refused input the error text is compared in full. The parser only returns data, so no key is
 * really pressed.
 */
#include "tools/sendkeys.h"

#include <gtest/gtest.h>

using qv::platform::KeyEvent;
using qv::platform::NamedKey;
using qv::tools::parse_send_keys;

namespace {

// Renders events compactly: "+x" press, "-x" release; special keys by name.
std::string render(const std::vector<KeyEvent>& events) {
    // Encodes a character back to UTF-8 in up to three bytes, enough for every character in the
    // tables: 0x4E2D becomes E4 B8 AD.
    auto name = [](const qv::platform::Key& k) -> std::string {
        if (k.is_char) {
            std::string s;
            char32_t c = k.ch;
            if (c < 0x80)
                s += char(c);
            else if (c < 0x800)
                s += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else
                s += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            return s;
        }
        switch (k.named) {
            case NamedKey::Enter: return "ENTER";
            case NamedKey::Tab: return "TAB";
            case NamedKey::Escape: return "ESC";
            case NamedKey::Backspace: return "BS";
            case NamedKey::Left: return "LEFT";
            case NamedKey::Shift: return "SHIFT";
            case NamedKey::Control: return "CTRL";
            case NamedKey::Alt: return "ALT";
            case NamedKey::KeypadAdd: return "KP+";
            default:
                if (k.named >= NamedKey::F1 && k.named <= NamedKey::F24)
                    return "F" + std::to_string(int(k.named) - int(NamedKey::F1) + 1);
                // A key without a name here shows as "?", so a new row using one needs its case
                // added above.
                return "?";
        }
    };
    std::string out;
    for (const auto& e : events) out += (out.empty() ? "" : " ") + std::string(e.press ? "+" : "-") + name(e.key);
    return out;
}

TEST(SendKeys, ParsesTheNotation) {
    // "{ }" expects a space right after each sign, hence the double space in the middle.
    std::pair<const char*, const char*> cases[] = {
        {"ab", "+a -a +b -b"},
        {"中", "+中 -中"},
        {"it's", "+i -i +t -t +' -' +s -s"},
        {"~", "+ENTER -ENTER"},
        {"{ENTER}{tab}{Esc}{BS}", "+ENTER -ENTER +TAB -TAB +ESC -ESC +BS -BS"},
        {"{F1}{f12}{F24}", "+F1 -F1 +F12 -F12 +F24 -F24"},
        {"{LEFT 3}", "+LEFT -LEFT +LEFT -LEFT +LEFT -LEFT"},
        {"{x 2}", "+x -x +x -x"},
        {"^c", "+CTRL +c -c -CTRL"},
        {"%{F4}", "+ALT +F4 -F4 -ALT"},
        {"^+a", "+CTRL +SHIFT +a -a -SHIFT -CTRL"},
        {"+(ab)c", "+SHIFT +a -a +b -b -SHIFT +c -c"},
        {"^(a%(b))", "+CTRL +a -a +ALT +b -b -ALT -CTRL"},
        {"{+}{^}{%}{~}{(}{)}{[}{]}", "++ -+ +^ -^ +% -% +~ -~ +( -( +) -) +[ -[ +] -]"},
        {"{{}{}}", "+{ -{ +} -}"},
        {"{ }", "+  - "},
        {"[x]", "+[ -[ +x -x +] -]"},
        {"{ADD}", "+KP+ -KP+"},
        {"a\r\nb", "+a -a +\r -\r +b -b"},
        {"", ""},
    };
    for (auto [in, out] : cases) {
        auto events = parse_send_keys(in);
        // Ends the test at the first refusal, because the next line reads the events.
        ASSERT_TRUE(events) << in << ": " << events.error();
        EXPECT_EQ(render(*events), out) << in;
    }
}

TEST(SendKeys, RefusesMalformedSequences) {
    // In "{}" the brace right after the opening one counts as the key's name, so the closing one
    // is missing. 25 and 1001 lie just past their limits.
    std::pair<const char*, const char*> cases[] = {
        {"{ENTER", "按键序列无效：花括号不成对，缺少 }"},
        {"a}", "按键序列无效：多余的 }"},
        {"{FOO}", "按键序列无效：未知的按键名 {FOO}"},
        {"{F25}", "按键序列无效：未知的按键名 {F25}"},
        {"{ENTER x}", "按键序列无效：未知的按键名 {ENTER x}"},
        {"+(ab", "按键序列无效：括号不成对，缺少 )"},
        {"ab)", "按键序列无效：多余的 )"},
        {"^", "按键序列无效：修饰键后缺少按键"},
        {"(a^)", "按键序列无效：修饰键后缺少按键"},
        {"{a 1001}", "按键序列无效：重复次数过多"},
        {"{}", "按键序列无效：花括号不成对，缺少 }"},
    };
    for (auto [in, error] : cases) {
        auto events = parse_send_keys(in);
        ASSERT_FALSE(events) << in;
        EXPECT_EQ(events.error(), error) << in;
    }
    // Each "{a 1000}" makes 2000 events. Ten reach 20000, which is still allowed, and the eleventh
    // goes over, though no single count exceeds its own limit.
    std::string many;
    for (int i = 0; i < 12; ++i) many += "{a 1000}";
    EXPECT_EQ(parse_send_keys(many).error(), "按键序列无效：按键次数过多");
}

}  // namespace
