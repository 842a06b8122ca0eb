// Needs an X display (scripts/test.sh runs the tests under Xvfb).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "platform/linux/gtk_thread.h"
#include "system/desktop.h"

namespace qv {
namespace {

class Clipboard : public ::testing::Test {
protected:
    App app;
    CommandTable table;
    void SetUp() override { register_system_commands(table); }
    // The name must be one that SetUp registered, since the lookup result is dereferenced
    // directly.
    Result call(const char* name, Json args = Json::object()) {
        return (*table.find(name))(Args(std::move(args)), app);
    }
};

TEST_F(Clipboard, WrittenTextReadsBack) {
    struct Case {
        std::string written, read;
    };
    const Case cases[] = {
        {"hello", "hello"},
        {"中文剪贴板 🙂\r\nline two", "中文剪贴板 🙂\r\nline two"},
        {std::string("before\0after", 12), "before"},  // cut at the first NUL
        {std::string(200'000, 'z'), std::string(200'000, 'z')},
    };
    for (const auto& c : cases) {
        // A successful write answers JSON null, so the text can only be checked by reading it
        // back.
        ASSERT_EQ(call("clipboard_write", {{"text", c.written}}).value(), nullptr);
        EXPECT_EQ(call("clipboard_read").value(), c.read);
    }
}

TEST_F(Clipboard, AnImageIsNotText) {
    auto outcome = platform::gtk::run(
        [] {
            GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
            gdk_pixbuf_fill(image, 0xff0000ff);
            gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
            // The clipboard holds its own reference to the image, so this drops only ours.
            g_object_unref(image);
        },
        std::chrono::seconds(5));
    ASSERT_EQ(outcome, platform::gtk::Outcome::Done);
    EXPECT_EQ(call("clipboard_read").error(), kClipboardNoText);
}

// Runs in a death-test child. The display variables go before the first clipboard call, and the
// exit code is 0 only if both read and write fail with the inaccessible text.
void expect_inaccessible_without_display() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    App app;
    CommandTable table;
    register_system_commands(table);
    auto read = (*table.find("clipboard_read"))(Args(Json::object()), app);
    auto write = (*table.find("clipboard_write"))(Args(Json{{"text", "x"}}), app);
    std::exit(!read && read.error() == kClipboardInaccessible && !write && write.error() == kClipboardInaccessible ? 0
                                                                                                                   : 1);
}

TEST(ClipboardWithoutDisplay, IsNotAccessible) {
    // This style runs the test binary afresh for the child, so it does not inherit a display
    // connection opened by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expect_inaccessible_without_display(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
