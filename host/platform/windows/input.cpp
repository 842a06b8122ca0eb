#include "platform/input.h"

#include <windows.h>

#include "platform/windows/dpi.h"

namespace qv::platform {
namespace {

WORD named_vk(NamedKey k) {
    switch (k) {
        case NamedKey::Enter: return VK_RETURN;
        case NamedKey::Tab: return VK_TAB;
        case NamedKey::Escape: return VK_ESCAPE;
        case NamedKey::Backspace: return VK_BACK;
        case NamedKey::Delete: return VK_DELETE;
        case NamedKey::Insert: return VK_INSERT;
        case NamedKey::Home: return VK_HOME;
        case NamedKey::End: return VK_END;
        case NamedKey::PageUp: return VK_PRIOR;
        case NamedKey::PageDown: return VK_NEXT;
        case NamedKey::Left: return VK_LEFT;
        case NamedKey::Right: return VK_RIGHT;
        case NamedKey::Up: return VK_UP;
        case NamedKey::Down: return VK_DOWN;
        case NamedKey::CapsLock: return VK_CAPITAL;
        case NamedKey::NumLock: return VK_NUMLOCK;
        case NamedKey::ScrollLock: return VK_SCROLL;
        case NamedKey::Break: return VK_CANCEL;
        case NamedKey::PrintScreen: return VK_SNAPSHOT;
        case NamedKey::Help: return VK_HELP;
        case NamedKey::KeypadAdd: return VK_ADD;
        case NamedKey::KeypadSubtract: return VK_SUBTRACT;
        case NamedKey::KeypadMultiply: return VK_MULTIPLY;
        case NamedKey::KeypadDivide: return VK_DIVIDE;
        case NamedKey::Shift: return VK_LSHIFT;
        case NamedKey::Control: return VK_LCONTROL;
        case NamedKey::Alt: return VK_LMENU;
        default: return WORD(VK_F1 + (int(k) - int(NamedKey::F1)));
    }
}

// Keys that sit in the extended block of the keyboard: without the flag, the arrows
// arrive as the keypad's 2, 4, 6, 8 when Num Lock is off.
bool extended(WORD vk) {
    switch (vk) {
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_DIVIDE:
        case VK_NUMLOCK:
        case VK_CANCEL:
        case VK_SNAPSHOT: return true;
        default: return false;
    }
}

INPUT key_input(WORD vk, bool press) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (press ? 0 : KEYEVENTF_KEYUP) | (extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

INPUT unicode_input(wchar_t unit, bool press) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (press ? 0 : KEYEVENTF_KEYUP);
    return in;
}

// The events for one key: a virtual key for the keys that act (Enter, Tab, Backspace),
// the character itself for everything else, whatever the keyboard layout has on its keys.
bool append_key(std::vector<INPUT>& out, const KeyEvent& e) {
    if (!e.key.is_char) {
        out.push_back(key_input(named_vk(e.key.named), e.press));
        return true;
    }
    char32_t c = e.key.ch;
    if (c == '\n' || c == '\r')
        out.push_back(key_input(VK_RETURN, e.press));
    else if (c == '\t')
        out.push_back(key_input(VK_TAB, e.press));
    else if (c == '\b')
        out.push_back(key_input(VK_BACK, e.press));
    else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    else if (c >= 0x10000) {
        // Beyond the 16 bits an event carries: the two halves of its UTF-16 form.
        out.push_back(unicode_input(wchar_t(0xD800 + ((c - 0x10000) >> 10)), e.press));
        out.push_back(unicode_input(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)), e.press));
    } else {
        out.push_back(unicode_input(wchar_t(c), e.press));
    }
    return true;
}

// All events go in one call, so no input of the user's lands between them. Fewer taken
// than given: input is blocked (a window of higher integrity has the focus, the secure
// desktop shows).
Outcome<> send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return {};
    UINT sent = ::SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) return fail(Fault::Refused, "SendInput");
    return {};
}

}  // namespace

Outcome<> move_pointer(int x, int y) {
    // Absolute positions are in 0..65535 across the whole virtual desktop, which may start
    // left of or above the primary monitor. Pixels as the screen capture counts them.
    win::PhysicalPixels pixels;
    int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) return fail(Fault::NoDisplay, "GetSystemMetrics");
    auto scale = [](int offset, int size) {
        // The middle of the pixel, so rounding on the way back lands on it.
        long long v = ((long long)offset * 65536 + 32768) / size;
        return LONG(v < 0 ? 0 : v > 65535 ? 65535 : v);
    };
    std::vector<INPUT> inputs(1);
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dx = scale(x - left, width);
    inputs[0].mi.dy = scale(y - top, height);
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    return send(inputs);
}

Outcome<> click_left_button() {
    std::vector<INPUT> inputs(2);
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return send(inputs);
}

Outcome<> send_key_events(const std::vector<KeyEvent>& events) {
    std::vector<INPUT> inputs;
    for (const auto& e : events)
        if (!append_key(inputs, e)) return fail(Fault::Unsupported, "KEYEVENTF_UNICODE");
    return send(inputs);
}

}  // namespace qv::platform
