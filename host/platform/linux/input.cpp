#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "platform/linux/x11_session.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

KeySym named_keysym(NamedKey k) {
    switch (k) {
        case NamedKey::Enter: return XK_Return;
        case NamedKey::Tab: return XK_Tab;
        case NamedKey::Escape: return XK_Escape;
        case NamedKey::Backspace: return XK_BackSpace;
        case NamedKey::Delete: return XK_Delete;
        case NamedKey::Insert: return XK_Insert;
        case NamedKey::Home: return XK_Home;
        case NamedKey::End: return XK_End;
        case NamedKey::PageUp: return XK_Page_Up;
        case NamedKey::PageDown: return XK_Page_Down;
        case NamedKey::Left: return XK_Left;
        case NamedKey::Right: return XK_Right;
        case NamedKey::Up: return XK_Up;
        case NamedKey::Down: return XK_Down;
        case NamedKey::CapsLock: return XK_Caps_Lock;
        case NamedKey::NumLock: return XK_Num_Lock;
        case NamedKey::ScrollLock: return XK_Scroll_Lock;
        case NamedKey::Break: return XK_Break;
        case NamedKey::PrintScreen: return XK_Print;
        case NamedKey::Help: return XK_Help;
        case NamedKey::KeypadAdd: return XK_KP_Add;
        case NamedKey::KeypadSubtract: return XK_KP_Subtract;
        case NamedKey::KeypadMultiply: return XK_KP_Multiply;
        case NamedKey::KeypadDivide: return XK_KP_Divide;
        case NamedKey::Shift: return XK_Shift_L;
        case NamedKey::Control: return XK_Control_L;
        case NamedKey::Alt: return XK_Alt_L;
        default: return XK_F1 + (int(k) - int(NamedKey::F1));
    }
}

KeySym char_keysym(char32_t c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if (c == '\b') return XK_BackSpace;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return KeySym(c);
    return KeySym(0x01000000 | c);
}

// Turns keysyms into key codes for one call: the keyboard's own key (with Shift when
// the symbol sits on the shifted level), or a spare key code mapped to the symbol.
class Keyboard {
public:
    explicit Keyboard(Display* d) : m_display(d) {
        XDisplayKeycodes(d, &m_min, &m_max);
        int per = 0;
        KeySym* map = XGetKeyboardMapping(d, KeyCode(m_min), m_max - m_min + 1, &per);
        for (int kc = m_min; map && kc <= m_max; ++kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty &= map[(kc - m_min) * per + i] == NoSymbol;
            if (empty) m_spare.push_back(KeyCode(kc));
        }
        if (map) XFree(map);
        m_shift = XKeysymToKeycode(d, XK_Shift_L);
    }
    ~Keyboard() {
        if (m_remapped.empty()) return;
        // Give clients time to read the temporary mapping before it goes away.
        XSync(m_display, False);
        std::this_thread::sleep_for(100ms);
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (auto& [kc, ks] : m_remapped) XChangeKeyboardMapping(m_display, kc, 2, none, 1);
        XSync(m_display, False);
    }

    struct Code {
        KeyCode code = 0;
        bool shift = false;
    };

    Code code_for(KeySym ks) {
        KeyCode kc = XKeysymToKeycode(m_display, ks);
        if (kc != 0) {
            if (XkbKeycodeToKeysym(m_display, kc, 0, 0) == ks) return {kc, false};
            if (XkbKeycodeToKeysym(m_display, kc, 0, 1) == ks) return {kc, true};
        }
        for (auto& [code, sym] : m_remapped)
            if (sym == ks) return {code, false};
        if (m_spare.empty()) return {};
        KeyCode spare = m_spare[m_next++ % m_spare.size()];
        if (m_remapped.contains(spare)) {
            XSync(m_display, False);
            std::this_thread::sleep_for(50ms);
        }
        KeySym syms[2] = {ks, ks};
        XChangeKeyboardMapping(m_display, spare, 2, syms, 1);
        XSync(m_display, False);
        m_remapped[spare] = ks;
        return {spare, false};
    }
    KeyCode shift() const { return m_shift; }

private:
    Display* m_display;
    int m_min = 8, m_max = 255;
    std::vector<KeyCode> m_spare;
    std::map<KeyCode, KeySym> m_remapped;
    size_t m_next = 0;
    KeyCode m_shift = 0;
};

// A connection to the display that can fake input.
Outcome<std::unique_ptr<x11::Session>> xtest_session() {
    auto session = x11::Session::open();
    if (!session) return fail(Fault::NoDisplay, "XOpenDisplay");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(session->display(), &event_base, &error_base, &major, &minor))
        return fail(Fault::Unsupported, "XTest");
    return session;
}

}  // namespace

Outcome<> move_pointer(int x, int y) {
    auto session = xtest_session();
    if (!session) return std::unexpected(session.error());
    if (!XTestFakeMotionEvent((*session)->display(), -1, x, y, CurrentTime) || !(*session)->sync_ok())
        return fail(Fault::Refused, "XTestFakeMotionEvent");
    return {};
}

Outcome<> click_left_button() {
    auto session = xtest_session();
    if (!session) return std::unexpected(session.error());
    Display* d = (*session)->display();
    if (!XTestFakeButtonEvent(d, 1, True, CurrentTime) || !XTestFakeButtonEvent(d, 1, False, CurrentTime) ||
        !(*session)->sync_ok())
        return fail(Fault::Refused, "XTestFakeButtonEvent");
    return {};
}

Outcome<> send_key_events(const std::vector<KeyEvent>& events) {
    auto session = xtest_session();
    if (!session) return std::unexpected(session.error());
    Display* d = (*session)->display();
    Keyboard keyboard(d);
    for (const auto& e : events) {
        KeySym ks = e.key.is_char ? char_keysym(e.key.ch) : named_keysym(e.key.named);
        auto code = keyboard.code_for(ks);
        if (code.code == 0) return fail(Fault::Unsupported, "XKeysymToKeycode");
        if (e.press) {
            if (code.shift && keyboard.shift()) XTestFakeKeyEvent(d, keyboard.shift(), True, CurrentTime);
            XTestFakeKeyEvent(d, code.code, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(d, code.code, False, CurrentTime);
            if (code.shift && keyboard.shift()) XTestFakeKeyEvent(d, keyboard.shift(), False, CurrentTime);
        }
        XSync(d, False);
    }
    if (!(*session)->sync_ok()) return fail(Fault::Refused, "XTestFakeKeyEvent");
    return {};
}

}  // namespace qv::platform
