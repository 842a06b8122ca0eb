#pragma once
#include <expected>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/screen_rect.h"

namespace qv::platform {

struct TitledWindow {
    unsigned long pid = 0;
    std::string title;  // UTF-8
    ScreenRect rect;    // where its content is on the screen; empty where the system does not say
};

// Top-level windows that have a title and name their process, in the window manager's
// list order (stacking order when no window manager keeps a list).
Outcome<std::vector<TitledWindow>> list_titled_windows();

}  // namespace qv::platform
