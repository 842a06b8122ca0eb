// Text boxes on a rendered picture, and the element commands' refusals. They need an X
// display and the Chinese font of the recognition test; the test runner provides both.
#include "tools/screen_elements.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using qv::test::TempDir;

namespace {

struct Drawn {
    std::string text;
    qv::platform::ScreenRect ink;  // where the glyphs are, in pixels of the picture
};

// Two lines far apart on a white page, each where the test knows it is.
std::vector<Drawn> render_lines(const fs::path& file) {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1000, 500);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    std::vector<Drawn> out;
    const std::pair<const char*, std::pair<int, int>> lines[] = {{"确定 取消", {60, 40}}, {"Hello Quvera", {420, 330}}};
    for (const auto& [text, at] : lines) {
        auto* layout = pango_cairo_create_layout(cr);
        auto* font = pango_font_description_from_string("WenQuanYi Micro Hei 40");
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text, -1);
        PangoRectangle ink{}, logical{};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        cairo_move_to(cr, at.first, at.second);
        pango_cairo_show_layout(cr, layout);
        out.push_back({text, {at.first + ink.x, at.second + ink.y, ink.width, ink.height}});
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return out;
}

// A recogniser's box may sit a few pixels off the glyphs' ink, never further.
bool near_inside(const qv::Json& box, const qv::platform::ScreenRect& r, int slack = 6) {
    int x = box["x"], y = box["y"], w = box["w"], h = box["h"];
    return w > 0 && h > 0 && x >= r.x - slack && y >= r.y - slack && x + w <= r.x + r.w + slack &&
           y + h <= r.y + r.h + slack;
}

std::string joined(const qv::Json& line) {
    std::string s = line["text"];
    std::erase(s, ' ');
    return s;
}

TEST(OcrBoxes, LinesAndWordsLieWhereTheTextWasDrawn) {
    TempDir dir;
    auto drawn = render_lines(dir / "two lines.png");
    auto read = qv::tools::screen_ocr_boxes((dir / "two lines.png").string(), std::nullopt);
    ASSERT_TRUE(read) << read.error();
    // Not a capture of this program's: its pixels are the picture's own.
    EXPECT_EQ((*read)["screen"], false);
    const auto& lines = (*read)["lines"];
    ASSERT_EQ(lines.size(), 2u) << read->dump();
    EXPECT_EQ(joined(lines[0]), "确定取消");
    EXPECT_EQ(joined(lines[1]), "HelloQuvera");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(near_inside(lines[i], drawn[i].ink)) << lines[i].dump();
        ASSERT_FALSE(lines[i]["words"].empty());
        for (const auto& word : lines[i]["words"]) EXPECT_TRUE(near_inside(word, drawn[i].ink)) << word.dump();
    }
    // Side by side, each label has its own place: "确定" ends left of where "取消" starts.
    int confirm_right = -1, cancel_left = 1 << 20;
    for (const auto& word : lines[0]["words"]) {
        std::string t = word["text"];
        int x = word["x"], w = word["w"];
        if (t.find("定") != std::string::npos) confirm_right = std::max(confirm_right, x + w);
        if (t.find("取") != std::string::npos) cancel_left = std::min(cancel_left, x);
    }
    EXPECT_LT(confirm_right, cancel_left) << lines[0].dump();
    EXPECT_EQ((*read)["text"].get<std::string>().find('\n') != std::string::npos, true);
}

TEST(OcrBoxes, ARegionReadsOnlyWhatLiesInsideIt) {
    TempDir dir;
    auto drawn = render_lines(dir / "two lines.png");
    const auto& second = drawn[1].ink;
    qv::platform::ScreenRect region{second.x - 20, second.y - 20, second.w + 40, second.h + 40};
    auto read = qv::tools::screen_ocr_boxes((dir / "two lines.png").string(), region);
    ASSERT_TRUE(read) << read.error();
    const auto& lines = (*read)["lines"];
    ASSERT_EQ(lines.size(), 1u) << read->dump();
    EXPECT_EQ(joined(lines[0]), "HelloQuvera");
    // Boxes stay in the picture's pixels, not the region's.
    EXPECT_TRUE(near_inside(lines[0], second)) << lines[0].dump();

    EXPECT_EQ(qv::tools::screen_ocr_boxes((dir / "missing.png").string(), std::nullopt).error(), "图片不存在");
}

TEST(Elements, RefusalsNameWhatIsMissing) {
    EXPECT_EQ(qv::tools::input_click_element("e999", false).error(),
              "没有这个元素：e999（请先用 screen.elements 重新列出）");
    auto none = qv::tools::screen_elements("没有这个标题的窗口 7f3a");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "没有找到窗口：没有这个标题的窗口 7f3a");
}

}  // namespace
