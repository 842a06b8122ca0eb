#pragma once
// The geometry of the frameless main window, in the screen's own pixels: where it opens,
// how small it may get, and which parts of its edge resize it. The Page draws the title bar
// and asks for moves itself; only the resize band belongs to the window.

namespace qv {

struct FrameRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct FrameSize {
    int width = 0, height = 0;
};

inline constexpr FrameSize kInitialLogical{1440, 900};
inline constexpr FrameSize kMinimumLogical{960, 600};
inline constexpr int kResizeBandLogical = 5;

// Logical pixels at `dpi` (96 is 100 %), rounded to the nearest pixel.
int scale_to_dpi(int logical, unsigned dpi);

// The first frame: the initial size at `dpi`, shrunk to the work area when that is smaller
// (never below the minimum), centred on it.
FrameRect initial_frame(const FrameRect& work_area, unsigned dpi);
FrameSize minimum_frame(unsigned dpi);
// The band along the edges that resizes; none while maximised, when the edges are off the screen.
int resize_band(unsigned dpi, bool maximized);

enum class FrameArea { Client, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// Which part of a frame of `width` × `height` the point (x, y), relative to its top left, is on.
FrameArea frame_area(int x, int y, int width, int height, int band);

}  // namespace qv
