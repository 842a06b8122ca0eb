#include "platform/linux/gtk_thread.h"

#include <gtk/gtk.h>

#include <future>
#include <thread>

namespace qv::platform::gtk {
namespace {

// True once some thread runs GTK: the window's, or our own private one.
bool gtk_available() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        if (gdk_display_get_default()) {  // the desktop window set GTK up already
            available = true;
            return;
        }
        auto started = std::make_shared<std::promise<bool>>();
        auto result = started->get_future();
        std::thread([started] {
            // GTK must not switch the whole process's locale under other threads.
            gtk_disable_setlocale();
            if (!gtk_init_check(nullptr, nullptr)) {
                started->set_value(false);
                return;
            }
            // Report only once the loop turns, so posted jobs are never run elsewhere.
            using Started = std::shared_ptr<std::promise<bool>>;
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<Started*>(data))->set_value(true);
                    return G_SOURCE_REMOVE;
                },
                new Started(started), [](gpointer data) { delete static_cast<Started*>(data); });
            gtk_main();
        }).detach();
        available = result.get();
    });
    return available;
}

}  // namespace

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

Outcome run(std::function<void()> job, std::chrono::milliseconds timeout) {
    if (on_ui_thread()) {
        job();
        return Outcome::Done;
    }
    if (!gtk_available()) return Outcome::NoDisplay;
    auto done = std::make_shared<Pending<bool>>();
    struct Post {
        std::function<void()> job;
        std::shared_ptr<Pending<bool>> done;
    };
    // An idle source always runs inside the loop's thread, unlike g_main_context_invoke,
    // which may run the job right here when nobody holds the context.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* post = static_cast<Post*>(data);
            post->job();
            post->done->set(true);
            return G_SOURCE_REMOVE;
        },
        new Post{std::move(job), done}, [](gpointer data) { delete static_cast<Post*>(data); });
    return done->wait(timeout) ? Outcome::Done : Outcome::Timeout;
}

}  // namespace qv::platform::gtk
