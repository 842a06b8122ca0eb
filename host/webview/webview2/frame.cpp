/*
 * Plain arithmetic behind the frameless window: logical sizes are scaled to the monitor's dpi, the
 * first frame is fitted to the work area, and a point is matched to a resize edge or corner. The
 * functions keep no state, and the band from resize_band is what frame_area expects.
 */
#include "webview/webview2/frame.h"

#include <algorithm>

namespace qv {

// 5 at 144 dpi is 720 / 96 = 7 with remainder 48, so 8; at 120 dpi the remainder is 24 and it
// stays 6. The product is 64-bit so that it cannot overflow int.
int scale_to_dpi(int logical, unsigned dpi) {
    if (dpi == 0) dpi = 96;
    return int((long long)logical * dpi / 96 + ((long long)logical * dpi % 96 >= 48 ? 1 : 0));
}

FrameSize minimum_frame(unsigned dpi) {
    return {scale_to_dpi(kMinimumLogical.width, dpi), scale_to_dpi(kMinimumLogical.height, dpi)};
}

FrameRect initial_frame(const FrameRect& work_area, unsigned dpi) {
    const FrameSize min = minimum_frame(dpi);
    // The outer max lets the minimum win: at 96 dpi, a work area 800 wide gives min(1440, 800) =
    // 800, then 960.
    const int width = std::max(min.width, std::min(scale_to_dpi(kInitialLogical.width, dpi), work_area.width));
    const int height = std::max(min.height, std::min(scale_to_dpi(kInitialLogical.height, dpi), work_area.height));
    // A work area smaller than the minimum: the window starts at its top left, not above it.
    return {work_area.x + std::max(0, (work_area.width - width) / 2),
            work_area.y + std::max(0, (work_area.height - height) / 2), width, height};
}

int resize_band(unsigned dpi, bool maximized) {
    return maximized ? 0 : std::max(1, scale_to_dpi(kResizeBandLogical, dpi));
}

// Corners are tested before edges, since a corner point also lies on an edge. A zero band turns
// resizing off.
FrameArea frame_area(int x, int y, int width, int height, int band) {
    if (band <= 0 || x < 0 || y < 0 || x >= width || y >= height) return FrameArea::Client;
    // Corners are wider than the band, so a corner is easy to hit.
    const int corner = band * 2;
    const bool left = x < band, right = x >= width - band, top = y < band, bottom = y >= height - band;
    const bool near_left = x < corner, near_right = x >= width - corner;
    const bool near_top = y < corner, near_bottom = y >= height - corner;
    if ((top && near_left) || (left && near_top)) return FrameArea::TopLeft;
    if ((top && near_right) || (right && near_top)) return FrameArea::TopRight;
    if ((bottom && near_left) || (left && near_bottom)) return FrameArea::BottomLeft;
    if ((bottom && near_right) || (right && near_bottom)) return FrameArea::BottomRight;
    if (left) return FrameArea::Left;
    if (right) return FrameArea::Right;
    if (top) return FrameArea::Top;
    if (bottom) return FrameArea::Bottom;
    return FrameArea::Client;
}

}  // namespace qv
