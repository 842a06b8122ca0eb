// These tests need an X display; the test runner provides Xvfb.
#include "tools/desktop.h"

// GoogleTest first: the X headers define macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/env_var.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::EnvVar;
using qv::test::TempDir;

namespace {

// Xvfb resets itself whenever its last client disconnects, and refuses connections
// while it does; one connection held for the whole program keeps it steady.
class KeepDisplay : public ::testing::Environment {
public:
    // Tries up to 100 times, 20 ms apart, so about two seconds for a server that is still starting
    // or resetting. Giving up leaves m_display null without failing here; the tests that need a
    // display check for it themselves.
    void SetUp() override {
        for (int i = 0; i < 100 && !m_display; ++i) {
            m_display = XOpenDisplay(nullptr);
            if (!m_display) std::this_thread::sleep_for(20ms);
        }
    }
    void TearDown() override {
        if (m_display) XCloseDisplay(m_display);
    }

private:
    Display* m_display = nullptr;
};
// Registered while static objects are initialised, so it is in place before the tests run.
// GoogleTest takes ownership of the environment and deletes it, which is why no delete appears
// here.
const auto* const kKeepDisplay = ::testing::AddGlobalTestEnvironment(new KeepDisplay);

// A plain top-level X window of one colour, for the pointer, capture and list tests.
class TestWindow {
public:
    // The colour is handed to X directly as a pixel value, and the capture test expects the same
    // 0xRRGGBB bytes back from the PNG. Without a display the constructor returns early and
    // creates no window, so a test must check ok() before using it.
    TestWindow(int x, int y, int w, int h, unsigned long rgb, const std::string& title = "") {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        XSetWindowAttributes attrs{};
        attrs.background_pixel = rgb;
        attrs.override_redirect = False;
        // Selecting this event makes the server queue presses on this connection, where
        // presses_delivered looks for them.
        attrs.event_mask = ButtonPressMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, unsigned(w), unsigned(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
        // An empty title sets neither name nor process id, which gives the list test a window
        // without a title.
        if (!title.empty()) {
            Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
            XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
            // Xlib takes format 32 property data as an array of long, even where long has 64 bits;
            // a 32-bit variable here would be read past its end.
            unsigned long pid = unsigned(::getpid());
            XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        }
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        // XSync shows that the server has handled the requests, not that the window is settled on
        // the screen; the pause allows time for that.
        std::this_thread::sleep_for(200ms);
    }
    ~TestWindow() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // The button presses the X server has delivered so far: the round trip makes sure
    // every event it generated before is in this connection's queue.
    std::vector<XButtonEvent> presses_delivered() {
        // False keeps the queued events. True would throw away the very presses that are about to
        // be collected. The loop below then takes them out of the queue, so a later call returns
        // just the newer ones.
        XSync(m_display, False);
        std::vector<XButtonEvent> out;
        XEvent e;
        while (XCheckWindowEvent(m_display, m_window, ButtonPressMask, &e)) out.push_back(e.xbutton);
        return out;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// The defaulted comparison lets EXPECT_EQ compare whole colours.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Returns the colour at (x, y) and sets width and height to the picture's size. A file that cannot
// be opened as PNG gives {-1, -1, -1}, which no real pixel equals, and leaves width and height as
// they were. The point must lie inside the picture, since it is not checked against the size.
Rgb pixel_of_png(const std::string& path, int x, int y, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {-1, -1, -1};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr);
    width = int(image.width);
    height = int(image.height);
    // Rows follow one another without padding, three bytes a pixel: at width 1024, the point (100,
    // 100) starts at byte (100 * 1024 + 100) * 3 = 307500.
    const uint8_t* p = &buf[(size_t(y) * image.width + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

TEST(Screen, CaptureContainsAKnownWindowAndOnlyThisUserCanReadIt) {
    // The window covers x 40 to 199 and y 50 to 139, so the pixel read later at (100, 100) lies
    // well inside it, away from the edges.
    TestWindow window(40, 50, 160, 90, 0x12AB34);
    ASSERT_TRUE(window.ok()) << "needs an X display (run under xvfb-run)";
    TempDir run;
    // The lambda limits the life of the EnvVar to the capture, so the runtime folder is redirected
    // for that one call.
    auto record = [&] {
        EnvVar runtime("XDG_RUNTIME_DIR", run.path().string());
        return qv::tools::screen_capture();
    }();
    ASSERT_TRUE(record) << record.error();
    auto path = (*record)["path"].get<std::string>();
    EXPECT_TRUE(path.starts_with((run / "quvera-shots" / "shot-").string())) << path;
    EXPECT_EQ(fs::status(run / "quvera-shots").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ((*record)["size"].get<uint64_t>(), fs::file_size(path));
    int w = 0, h = 0;
    EXPECT_EQ(pixel_of_png(path, 100, 100, w, h), (Rgb{0x12, 0xAB, 0x34}));
    EXPECT_EQ((*record)["screen"], std::to_string(w) + " x " + std::to_string(h));
    Display* d = XOpenDisplay(nullptr);
    // Asks the X server for the width itself, so the check does not rest on the PNG and the record
    // merely agreeing with each other.
    EXPECT_EQ(w, DisplayWidth(d, DefaultScreen(d)));
    XCloseDisplay(d);
}

// The Chinese line needs a font that covers it, else it is drawn as empty boxes and the
// recognizer reads nonsense that looks like a fault of our own.
constexpr const char* kChineseFont = "WenQuanYi Micro Hei";
constexpr const char* kChineseFontPackage = "fonts-wqy-microhei";

// Lists the fonts that match the family instead of asking for the best match, because fontconfig
// answers a best-match request with a substitute when the family is missing. The set, the field
// list and the pattern are each freed here.
bool font_installed(const char* family) {
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, fields);
    bool any = found && found->nfont > 0;
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    return any;
}

// Draws two lines of black text, one Chinese and one English, on a white 900 by 260 picture, and
// returns the path of the PNG. The large size and strong contrast give the recogniser an easy
// task, so a failure points to the call rather than the picture.
std::string render_text_png(const fs::path& file) {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 900, 260);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    auto* layout = pango_cairo_create_layout(cr);
    auto* font = pango_font_description_from_string((std::string(kChineseFont) + " 40").c_str());
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "今天天气很好\nHello Quvera 2024", -1);
    cairo_move_to(cr, 30, 30);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    // The surface holds its own reference, so it can still be written after the drawing context is
    // destroyed, and must be released separately afterwards.
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file.string();
}

// A recogniser may put spaces between Chinese characters; removing them keeps the test about the
// characters read.
std::string without_spaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

TEST(Ocr, ReadsChineseAndEnglish) {
    ASSERT_TRUE(font_installed(kChineseFont))
        << "the font \"" << kChineseFont << "\" is missing: install the package " << kChineseFontPackage;
    TempDir dir;
    // The apostrophe and the space in the name check that the path reaches the recogniser whole,
    // without being split or taken as a quote.
    auto image = render_text_png(dir / "it's text.png");
    auto text = qv::tools::screen_ocr(image);
    ASSERT_TRUE(text) << text.error();
    auto got = text->get<std::string>();
    EXPECT_NE(without_spaces(got).find("今天天气很好"), std::string::npos) << got;
    EXPECT_NE(got.find("Hello Quvera 2024"), std::string::npos) << got;
    EXPECT_FALSE(got.ends_with('\n'));

    // The temporary stream closes at the end of this statement, so the text is on disk before
    // recognition starts.
    std::ofstream(dir / "notes.txt") << "not a picture";
    auto not_image = qv::tools::screen_ocr((dir / "notes.txt").string());
    ASSERT_FALSE(not_image);
    EXPECT_EQ(not_image.error(), "无法解码图片（不是支持的图片格式）");
    EXPECT_EQ(qv::tools::screen_ocr((dir / "missing.png").string()).error(), "图片不存在");

    // Without language data the sentence is the result, not an error.
    fs::create_directories(dir / "empty-tessdata");
    // Uses the picture that was just read successfully, so the changed outcome can come from
    // nothing but the empty language folder.
    auto no_data = [&] {
        EnvVar tessdata("TESSDATA_PREFIX", (dir / "empty-tessdata").string());
        return qv::tools::screen_ocr(image);
    }();
    ASSERT_TRUE(no_data);
    EXPECT_EQ(*no_data, "（未安装可用的 OCR 语言包）");
}

// The answer comes after the presses: they are already delivered when it does.
TEST(Input, ClickLandsAtTheCoordinatesBeforeTheAnswer) {
    // With its corner at (300, 200), the window sees the click at (330, 245) as (30, 45), the
    // position checked below.
    TestWindow window(300, 200, 100, 100, 0x333333);
    ASSERT_TRUE(window.ok()) << "needs an X display (run under xvfb-run)";
    auto clicked = qv::tools::input_click(330, 245, false);
    ASSERT_TRUE(clicked) << clicked.error();
    auto single = window.presses_delivered();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].x, 30);
    EXPECT_EQ(single[0].y, 45);
    EXPECT_EQ(single[0].button, 1u);

    // The first press was already taken from the queue, so exactly two must be found now. The
    // point (390, 210) becomes (90, 10) inside the window.
    clicked = qv::tools::input_click(390, 210, true);
    ASSERT_TRUE(clicked) << clicked.error();
    auto twice = window.presses_delivered();
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[1].x, 90);
    EXPECT_EQ(twice[1].y, 10);
    // The presses are sent with a pause of 60 ms between them; asking for 50 leaves some slack for
    // the server's clock.
    EXPECT_GE(twice[1].time - twice[0].time, 50u);  // X server time, milliseconds
}

TEST(Input, ClickWithoutADisplayFails) {
    // The display name is changed inside the lambda alone, so the tests that follow find the real
    // display again.
    auto clicked = [] {
        EnvVar display("DISPLAY", ":9987");  // no server there
        return qv::tools::input_click(10, 10, false);
    }();
    ASSERT_FALSE(clicked);
    EXPECT_EQ(clicked.error(), "无法连接 X 显示（DISPLAY 未设置或不可用）");
}

// Types into a real GTK entry. The keys are sent from a second thread because this one has to keep
// running the GTK loop, without which the entry would not take in the events.
TEST(Input, KeysReachAFocusedTextField) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display (run under xvfb-run)";
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    int activated = 0;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. It
    // therefore captures nothing, and the counter travels as the signal's user data.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer n) { ++*static_cast<int*>(n); }),
                     &activated);
    gtk_widget_show_all(window);
    // Handles pending GTK events for the given span, sleeping 2 ms between rounds so as not to
    // spin. The steady clock keeps the span right if the system time is changed.
    auto pump = [](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            std::this_thread::sleep_for(2ms);
        }
    };
    pump(300ms);
    // Synthetic keys go to the window that has the focus, so it is requested explicitly, first for
    // the window and then for the entry within it.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(entry);
    pump(300ms);

    std::atomic<bool> done = false;
    qv::Result typed;
    std::thread typer([&] {
        // Step by step: "ab" and Shift+c give "abC", {LEFT} goes before the C, X makes "abXC",
        // {END} and {BS} remove the C, and ~ is Enter, which activates the entry once.
        typed = qv::tools::input_keys("it's 中文 ab+c{LEFT}X{END}{BS}~");
        done = true;
    });
    while (!done) pump(10ms);
    // Joining before typed is read ensures that the other thread has finished with it.
    typer.join();
    pump(300ms);
    ASSERT_TRUE(typed) << typed.error();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "it's 中文 abX");
    EXPECT_EQ(activated, 1);

    // Refusals type nothing.
    std::string long_keys(2001, 'a'), chinese;
    // 700 characters of three bytes are 2100 bytes: over the limit in bytes, though far below it
    // in characters.
    for (int i = 0; i < 700; ++i) chinese += "中";
    EXPECT_EQ(qv::tools::input_keys(long_keys).error(), "按键序列过长");
    EXPECT_EQ(qv::tools::input_keys(chinese).error(), "按键序列过长");
    // 1999 letters and the brace make exactly 2000 bytes, the longest input accepted, so the
    // refusal comes from the parser and not from the length check.
    EXPECT_EQ(qv::tools::input_keys(std::string(1999, 'a') + "}").error(), "按键序列无效：多余的 }");
    // The valid letters before the unknown key must not arrive either; the unchanged text below
    // shows that.
    EXPECT_EQ(qv::tools::input_keys("abc{NOPE}").error(), "按键序列无效：未知的按键名 {NOPE}");
    pump(200ms);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "it's 中文 abX");
    gtk_widget_destroy(window);
    // Lets GTK work through the events that follow the destruction before the test ends.
    pump(50ms);
}

TEST(Windows, ListsTitledWindowsOfThisProcess) {
    // The "|" in the title checks that it comes through whole behind the separator.
    TestWindow titled(10, 10, 50, 50, 0x000000, "Quvera 测试|窗口");
    TestWindow untitled(70, 10, 50, 50, 0x000000);
    ASSERT_TRUE(titled.ok()) << "needs an X display (run under xvfb-run)";
    auto list = qv::tools::windows_list();
    ASSERT_TRUE(list) << list.error();
    auto mine = std::to_string(::getpid()) + "|Quvera 测试|窗口";
    int found = 0;
    // Adds one for each equal entry, so a window listed twice fails the test just as a missing one
    // does.
    for (const auto& entry : *list) found += entry == mine;
    EXPECT_EQ(found, 1) << list->dump();
}

TEST(VoiceTyping, NotOfferedHere) { EXPECT_FALSE(qv::tools::start_voice_typing()); }

}  // namespace
