#pragma once

namespace qv::platform {

// A rectangle in physical pixels of the virtual screen (all monitors; on Windows the
// primary monitor's top-left is 0,0 and others may lie at negative coordinates).
struct ScreenRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    int centre_x() const { return x + w / 2; }
    int centre_y() const { return y + h / 2; }
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace qv::platform
