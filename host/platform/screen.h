#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace qv::platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// Saves a picture of the whole desktop (every monitor) as a PNG file that only this user
// can read (mode 0600); a link at that name is not followed.
Outcome<ScreenSize> capture_screen_png(const std::filesystem::path& file);

}  // namespace qv::platform
