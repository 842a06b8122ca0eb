/*
 * Checks the window geometry with tables of plain numbers, so no window or monitor is needed. One
 * test covers the opening frame and the minimum size at several scales, the other walks points
 * across the edges of a fixed frame and then ties the band's width to dpi and the maximised state.
 */
#include "webview/webview2/frame.h"

#include <gtest/gtest.h>

#include <array>

namespace qv {
namespace {

// Offsets are half of what the work area has left over: (1920 - 1440) / 2 = 240 and (1040 - 900) /
// 2 = 70. The second monitor's case adds its origin, 1920 + 240 = 2160.
TEST(Frame, OpensAtItsSizeCentredAndShrinksToTheWorkAreaButNotBelowTheMinimum) {
    struct Case {
        FrameRect work;
        unsigned dpi;
        FrameRect expected;
    } cases[] = {
        {{0, 0, 1920, 1040}, 96, {240, 70, 1440, 900}},
        {{0, 0, 2880, 1560}, 144, {360, 105, 2160, 1350}},   // 150 %: the same logical size
        {{1920, 0, 1920, 1040}, 96, {2160, 70, 1440, 900}},  // the second monitor's own area
        {{0, 0, 1366, 728}, 96, {0, 0, 1366, 728}},          // a small laptop: the whole work area
        {{0, 0, 800, 560}, 96, {0, 0, 960, 600}},            // smaller than the minimum
        {{0, 0, 1600, 860}, 120, {0, 0, 1600, 860}},         // 125 %: 1800 × 1125 does not fit
    };
    for (const auto& c : cases) {
        FrameRect r = initial_frame(c.work, c.dpi);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
                  (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.work.width << "x" << c.work.height << " at " << c.dpi;
    }
    EXPECT_EQ(minimum_frame(96).width, 960);
    EXPECT_EQ(minimum_frame(96).height, 600);
    EXPECT_EQ(minimum_frame(168).width, 1680);  // 175 %
    EXPECT_EQ(minimum_frame(0).height, 600);    // an unknown scale counts as 100 %
}

// The points sit on both sides of each limit. With a band of 5, x = 4 is still the left edge and 5
// is not; on the right, 995 is in and 994 is out. Corners reach 10 pixels along the edge, so (9,
// 0) is a corner and (10, 0) the top edge.
TEST(Frame, TheEdgesAndCornersResizeAndEverythingInsideBelongsToThePage) {
    const int w = 1000, h = 600, band = 5;
    struct Case {
        int x, y;
        FrameArea area;
    } cases[] = {
        {500, 300, FrameArea::Client},
        {5, 300, FrameArea::Client},
        {0, 300, FrameArea::Left},
        {4, 300, FrameArea::Left},
        {999, 300, FrameArea::Right},
        {995, 300, FrameArea::Right},
        {994, 300, FrameArea::Client},
        {500, 0, FrameArea::Top},
        {500, 599, FrameArea::Bottom},
        {0, 0, FrameArea::TopLeft},
        {9, 0, FrameArea::TopLeft},
        {0, 9, FrameArea::TopLeft},
        {10, 0, FrameArea::Top},
        {999, 0, FrameArea::TopRight},
        {0, 599, FrameArea::BottomLeft},
        {999, 599, FrameArea::BottomRight},
        {991, 596, FrameArea::BottomRight},
        {-1, 300, FrameArea::Client},
        {1000, 300, FrameArea::Client},
    };
    // Compared as int so that a failure prints the areas as numbers.
    for (const auto& c : cases) EXPECT_EQ(int(frame_area(c.x, c.y, w, h, band)), int(c.area)) << c.x << "," << c.y;
    // Maximised there is no band: the title bar reaches the screen's top edge.
    EXPECT_EQ(resize_band(96, true), 0);
    EXPECT_EQ(int(frame_area(0, 0, w, h, resize_band(96, true))), int(FrameArea::Client));
    EXPECT_EQ(resize_band(96, false), 5);
    EXPECT_EQ(resize_band(192, false), 10);
}

}  // namespace
}  // namespace qv
