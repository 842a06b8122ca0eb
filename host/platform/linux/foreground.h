#pragma once
#include <optional>

#include "platform/window_list.h"

namespace qv::platform::x11 {

// The window a user works in, never one of `except_pid`'s: the window manager's active
// window, else the one with the keyboard focus, else the top-most titled window. Nothing
// when no other program shows a titled window.
std::optional<TitledWindow> foreground_window(unsigned long except_pid);

}  // namespace qv::platform::x11
