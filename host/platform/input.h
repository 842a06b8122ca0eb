#pragma once
#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

// Keys that are not characters. F1..F24 are consecutive.
enum class NamedKey {
    Enter,
    Tab,
    Escape,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    CapsLock,
    NumLock,
    ScrollLock,
    Break,
    PrintScreen,
    Help,
    KeypadAdd,
    KeypadSubtract,
    KeypadMultiply,
    KeypadDivide,
    Shift,
    Control,
    Alt,
    F1,
    F24 = F1 + 23,
};

struct Key {
    bool is_char = false;
    char32_t ch = 0;  // when is_char: the Unicode character to produce
    NamedKey named = NamedKey::Enter;

    static Key character(char32_t c) { return {true, c, NamedKey::Enter}; }
    static Key special(NamedKey k) { return {false, 0, k}; }
    bool operator==(const Key&) const = default;
};

struct KeyEvent {
    Key key;
    bool press = true;  // false: release
    bool operator==(const KeyEvent&) const = default;
};

// Moves the pointer to screen coordinates. Returns once the X server has taken the event.
// Fails with NoDisplay, Unsupported ("XTest") or Refused (the call the server rejected).
Outcome<> move_pointer(int x, int y);
// One press and release of the left button where the pointer is, taken by the X
// server before this returns; fails as move_pointer does.
Outcome<> click_left_button();
// Sends the events to whatever has the keyboard focus. Characters the keyboard has no
// key for are typed through a spare key code, remapped for the moment; with no code left
// for a character, fails with Unsupported ("XKeysymToKeycode").
Outcome<> send_key_events(const std::vector<KeyEvent>& events);

}  // namespace qv::platform
