#pragma once
#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/screen_rect.h"

namespace qv::platform {

// One control a user could act on, as the window's accessibility tree describes it.
struct UiElement {
    std::string role;                 // one word of a small shared vocabulary: "button", "text_field", ...
    std::string name;                 // UTF-8, as the application labels it; may be empty
    std::vector<std::string> states;  // "focused", "disabled", "checked", "selected", "expanded", "editable"
    ScreenRect rect;                  // physical pixels of the virtual screen
};

struct UiWindow {
    std::string title;
    unsigned long pid = 0;
    ScreenRect rect;
    std::vector<UiElement> elements;  // in tree order, at most the limit asked for
    bool truncated = false;           // the window had more than the limit
};

// The interactive elements of one top-level window: the first whose title contains
// `title`, or with an empty `title` the foreground window (never this program's own).
// Fails with NoDisplay, NoService (no accessibility bus), Empty (no such window) or
// Unsupported (the accessibility library is missing).
Outcome<UiWindow> list_window_elements(const std::string& title, size_t limit);

}  // namespace qv::platform
