/*
 * Translates a key sequence into a flat list of presses and releases by recursive descent.
 * sequence walks the text, collects modifiers and wraps their events around whatever item
 * produces. item handles one plain character, or hands over to braced, or calls sequence again for
 * a parenthesis, which is how groups nest. They share one cursor and one event list, so each must
 * leave the cursor just past what it read. The first error travels back through all of them and
 * the events gathered so far are dropped.
 */
#include "tools/sendkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace qv::tools {
namespace {

using platform::Key;
using platform::KeyEvent;
using platform::NamedKey;

// A bound on what one sequence may expand to, e.g. through {a 1000000}.
constexpr size_t kMaxEvents = 20'000;
// Limits one braced key; kMaxEvents limits the sum over the whole sequence.
constexpr unsigned kMaxRepeat = 1000;

// Spelled in upper case because key_named converts the name before comparing. F1 to F24 are
// computed there and have no rows.
const std::array<std::pair<std::string_view, NamedKey>, 29> kNames{{
    {"ENTER", NamedKey::Enter},
    {"TAB", NamedKey::Tab},
    {"ESC", NamedKey::Escape},
    {"ESCAPE", NamedKey::Escape},
    {"BACKSPACE", NamedKey::Backspace},
    {"BS", NamedKey::Backspace},
    {"BKSP", NamedKey::Backspace},
    {"DELETE", NamedKey::Delete},
    {"DEL", NamedKey::Delete},
    {"INSERT", NamedKey::Insert},
    {"INS", NamedKey::Insert},
    {"HOME", NamedKey::Home},
    {"END", NamedKey::End},
    {"PGUP", NamedKey::PageUp},
    {"PGDN", NamedKey::PageDown},
    {"LEFT", NamedKey::Left},
    {"RIGHT", NamedKey::Right},
    {"UP", NamedKey::Up},
    {"DOWN", NamedKey::Down},
    {"CAPSLOCK", NamedKey::CapsLock},
    {"NUMLOCK", NamedKey::NumLock},
    {"SCROLLLOCK", NamedKey::ScrollLock},
    {"BREAK", NamedKey::Break},
    {"PRTSC", NamedKey::PrintScreen},
    {"HELP", NamedKey::Help},
    {"ADD", NamedKey::KeypadAdd},
    {"SUBTRACT", NamedKey::KeypadSubtract},
    {"MULTIPLY", NamedKey::KeypadMultiply},
    {"DIVIDE", NamedKey::KeypadDivide},
}};

std::string error(const std::string& what) { return "按键序列无效：" + what; }

// Decodes one UTF-8 character at `i` (the input came through JSON, so it is valid).
char32_t next_char(std::string_view s, size_t& i) {
    // Needs i < s.size(). The lead byte gives the number of further bytes and its own payload
    // bits: for E4 B8 AD, extra is 2, the mask is 0x0F, and the value grows from 4 to 0x138 to
    // 0x4E2D.
    auto c = uint8_t(s[i++]);
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i++]) & 0x3F);
    return cp;
}

std::optional<Key> key_named(std::string_view name) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (upper.size() >= 2 && upper[0] == 'F' && std::all_of(upper.begin() + 1, upper.end(), ::isdigit)) {
        // At most three digits reach stoi, so a long run of digits cannot overflow it; the size
        // test then refuses such names.
        int n = std::stoi(upper.substr(1, 3));
        // Relies on F1 to F24 being consecutive in the enum: F12 is F1 + 11.
        if (upper.size() <= 3 && n >= 1 && n <= 24) return Key::special(NamedKey(int(NamedKey::F1) + n - 1));
        return std::nullopt;
    }
    for (const auto& [text, key] : kNames)
        if (text == upper) return Key::special(key);
    return std::nullopt;
}

class Parser {
public:
    explicit Parser(std::string_view s) : m_s(s) {}

    std::expected<std::vector<KeyEvent>, std::string> run() {
        if (auto r = sequence(false); !r) return std::unexpected(r.error());
        return std::move(m_events);
    }

private:
    // Reads items until the end (or, inside a group, until its ")").
    std::expected<void, std::string> sequence(bool in_group) {
        // Local to this call, so a group collects its own modifiers while those of the enclosing
        // level stay pressed around it.
        std::vector<NamedKey> held;
        while (m_i < m_s.size()) {
            char c = m_s[m_i];
            if (c == '+' || c == '^' || c == '%') {
                ++m_i;
                auto mod = c == '+' ? NamedKey::Shift : c == '^' ? NamedKey::Control : NamedKey::Alt;
                // A repeated modifier is held once: "++a" presses Shift a single time.
                if (std::find(held.begin(), held.end(), mod) == held.end()) held.push_back(mod);
                continue;
            }
            if (c == ')') {
                if (!in_group) return std::unexpected(error("多余的 )"));
                if (!held.empty()) return std::unexpected(error("修饰键后缺少按键"));
                ++m_i;
                return {};
            }
            // Pressed in the order written and released in reverse, so "^+a" gives Ctrl, Shift, a,
            // then Shift up and Ctrl up. For a group, item returns only after its ")", which keeps
            // them down throughout.
            for (auto m : held) add(Key::special(m), true);
            if (auto r = item(); !r) return r;
            for (auto it = held.rbegin(); it != held.rend(); ++it) add(Key::special(*it), false);
            held.clear();
            if (m_events.size() > kMaxEvents) return std::unexpected(error("按键次数过多"));
        }
        if (!held.empty()) return std::unexpected(error("修饰键后缺少按键"));
        if (in_group) return std::unexpected(error("括号不成对，缺少 )"));
        return {};
    }

    // One key, a braced key, or a parenthesised group.
    std::expected<void, std::string> item() {
        char c = m_s[m_i];
        if (c == '(') {
            ++m_i;
            return sequence(true);
        }
        if (c == '{') return braced();
        if (c == '}') return std::unexpected(error("多余的 }"));
        if (c == '~') {
            ++m_i;
            tap(Key::special(NamedKey::Enter), 1);
            return {};
        }
        // Whatever has no meaning in the notation, "[" and "]" included, is typed as itself.
        char32_t ch = next_char(m_s, m_i);
        if (ch == '\r' && m_i < m_s.size() && m_s[m_i] == '\n') ++m_i;  // CR LF is one Enter
        tap(Key::character(ch), 1);
        return {};
    }

    std::expected<void, std::string> braced() {
        size_t open = m_i++;
        // "{}}" names the closing brace itself; otherwise the name ends at the first "}".
        size_t close = m_s.find('}', m_i + (m_i < m_s.size() && m_s[m_i] == '}' ? 1 : 0));
        if (close == std::string_view::npos) return std::unexpected(error("花括号不成对，缺少 }"));
        auto body = m_s.substr(m_i, close - m_i);
        m_i = close + 1;
        unsigned count = 1;
        // A count is the digits after the last space: "LEFT 3" splits into LEFT and 3. In "{ }"
        // the space is at position 0 and remains the key, and "ENTER x" stays one name, which is
        // then unknown.
        auto space = body.rfind(' ');
        if (space != std::string_view::npos && space > 0 && space + 1 < body.size() &&
            std::all_of(body.begin() + space + 1, body.end(), ::isdigit)) {
            auto digits = body.substr(space + 1);
            // The length is tested first, so stoul sees four digits at most.
            if (digits.size() > 4 || std::stoul(std::string(digits)) > kMaxRepeat)
                return std::unexpected(error("重复次数过多"));
            count = unsigned(std::stoul(std::string(digits)));
            body = body.substr(0, space);
        }
        if (body.empty()) return std::unexpected(error("空的 {} 位于第 " + std::to_string(open + 1) + " 个字节"));
        size_t j = 0;
        char32_t ch = next_char(body, j);
        // One character filling the whole body is a literal, so {+} or {a} never reaches the name
        // table.
        if (j == body.size()) {
            tap(Key::character(ch), count);
            return {};
        }
        auto key = key_named(body);
        if (!key) return std::unexpected(error("未知的按键名 {" + std::string(body) + "}"));
        tap(*key, count);
        return {};
    }

    void add(Key k, bool press) { m_events.push_back({k, press}); }
    void tap(Key k, unsigned count) {
        // Stops once the list is past the limit, not at it, so that the check in sequence sees the
        // excess and refuses instead of accepting a shortened result.
        for (unsigned n = 0; n < count && m_events.size() <= kMaxEvents; ++n) {
            add(k, true);
            add(k, false);
        }
    }

    // Borrowed: the caller's text must outlive the parser.
    std::string_view m_s;
    size_t m_i = 0;
    std::vector<KeyEvent> m_events;
};

}  // namespace

std::expected<std::vector<platform::KeyEvent>, std::string> parse_send_keys(std::string_view keys) {
    return Parser(keys).run();
}

}  // namespace qv::tools
