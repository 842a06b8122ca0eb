#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/screen_rect.h"

namespace qv::platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// Saves a picture of the whole desktop (every monitor) as a PNG file that only this user
// can read (mode 0600); a link at that name is not followed.
Outcome<ScreenSize> capture_screen_png(const std::filesystem::path& file);

}  // namespace qv::platform

namespace qv::platform {

// Where the virtual screen lies: a capture's pixel (0, 0) is its top-left corner, so a
// point in a capture is a screen point after adding this origin.
Outcome<ScreenRect> virtual_screen();

}  // namespace qv::platform
