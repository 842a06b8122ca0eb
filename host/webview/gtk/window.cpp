// The desktop program: a GTK application holding one window with the Page, unique per
// user session.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "webview/token.h"
#include "bridge/dispatcher.h"
#include "platform/instance_lock.h"
#include "platform/started_trees.h"
#include "platform/system_info.h"
#include "webview/gtk/file_drop.h"
#include "webview/gtk/main_window.h"
#include "webview/gtk/page_channel.h"
#include "webview/gtk/tray.h"
#include "webview/tray_common.h"
#include "webview/gtk/web_view.h"
#include "webview/gtk/window_services.h"
#include "webview/launch.h"
#include "webview/process.h"
#include "app/build_info.h"

namespace qv {
namespace {

constexpr const char* kAppId = "com.quvera.desktop";
// How long a launch with the session waits for a tray to take the icon before it shows the
// window instead.
constexpr guint kTrayWaitMs = 3000;

// Whether a session bus is known without starting one: GLib would otherwise launch a
// private bus tied to the display, which other launches might not share.
bool session_bus_known() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        struct stat st;
        std::string bus = std::string(run) + "/bus";
        return stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    return false;
}

class Shell {
public:
    Shell(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options)
        : m_app(app), m_dispatcher(dispatcher), m_assets(assets), m_options(options) {}

    ~Shell() { tear_down(); }

    int run(std::string& error);

private:
    GtkApplication* make_application(GApplicationFlags flags) {
        auto* application = gtk_application_new(kAppId, flags);
        g_signal_connect(application, "activate",
                         G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Shell*>(self)->activate(); }),
                         this);
        return application;
    }

    void activate();
    void build();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
    void quit(int code, Ending ending);
    void tear_down();
    void start_tray();
    void tell_once_where_the_window_went();

    App& m_app;
    Dispatcher& m_dispatcher;
    AssetStore m_assets;
    LaunchOptions m_options;
    GtkApplication* m_gtk = nullptr;
    std::unique_ptr<platform::InstanceLock> m_lock;
    guint m_lock_watch = 0;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowServices> m_services;
    std::unique_ptr<PageChannel> m_channel;
    std::unique_ptr<FileDrop> m_drop;
    std::unique_ptr<Tray> m_tray;
    guint m_tray_wait = 0;
    int m_exit_code = 0;
    Ending m_ending = Ending::Exit;
    std::string m_error;
};

int Shell::run(std::string& error) {
    const bool bus = session_bus_known();
    if (bus) {
        m_gtk = make_application(G_APPLICATION_DEFAULT_FLAGS);
        GError* err = nullptr;
        if (!g_application_register(G_APPLICATION(m_gtk), nullptr, &err)) {
            std::fprintf(stderr, "[window] session bus unusable (%s); using a lock file\n", err->message);
            g_error_free(err);
            g_clear_object(&m_gtk);
        } else if (g_application_get_is_remote(G_APPLICATION(m_gtk))) {
            if (!m_options.automation) {
                // Another launch is running: this asks it to bring its window forward.
                int status = g_application_run(G_APPLICATION(m_gtk), 0, nullptr);
                g_clear_object(&m_gtk);
                return status;
            }
            g_clear_object(&m_gtk);  // automation runs side by side with it
        }
    }
    if (!m_gtk) {
        if (!m_options.automation) {
            auto dir = platform::InstanceLock::default_dir();
            auto lock =
                dir ? platform::InstanceLock::acquire(*dir, kAppId)
                    : std::expected<std::unique_ptr<platform::InstanceLock>, std::string>(std::unexpected(dir.error()));
            if (!lock) {
                std::fprintf(stderr, "[window] single-instance lock unavailable: %s\n", lock.error().c_str());
            } else if (!*lock) {
                return 0;  // the running instance shows itself
            } else {
                m_lock = std::move(*lock);
                m_lock_watch = g_unix_fd_add(
                    m_lock->listen_fd(), G_IO_IN,
                    +[](int, GIOCondition, gpointer data) -> gboolean {
                        auto* self = static_cast<Shell*>(data);
                        if (self->m_lock->accept_knocks() > 0 && self->m_window) self->m_window->present();
                        return G_SOURCE_CONTINUE;
                    },
                    this);
            }
        }
        m_gtk = make_application(G_APPLICATION_NON_UNIQUE);
    }

    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            sig,
            +[](gpointer self) -> gboolean {
                // Told to end from outside, the program takes the agent's process trees with it;
                // only closing the window leaves them running.
                platform::end_started_trees();
                static_cast<Shell*>(self)->quit(0, Ending::Exit);
                return G_SOURCE_CONTINUE;
            },
            this);

    int status = g_application_run(G_APPLICATION(m_gtk), 0, nullptr);
    tear_down();
    if (!m_error.empty()) {
        error = m_error;
        return 1;
    }
    if (status != 0) {
        error = "the window application failed to start";
        return status;
    }
    if (m_ending == Ending::Relaunch) {
        relaunch_self();
        error = "relaunch failed";
        return 1;
    }
    return m_exit_code;
}

void Shell::activate() {
    if (m_window) {
        m_window->present();
        return;
    }
    build();
}

void Shell::build() {
    const auto data_home = platform::user_data_home() / kAppId;
    WebViewOptions options{.data_dir = data_home / "webview",
                           .cache_dir = std::filesystem::path(g_get_user_cache_dir()) / kAppId / "webview",
                           .automation = m_options.automation,
                           .token = random_token()};
    m_context = create_web_context(m_app, m_assets, options);
    m_content = create_content_manager(m_assets, options);
    m_view = create_web_view(m_context, m_content, options);
    g_object_ref_sink(m_view);
    m_window = std::make_unique<MainWindow>(m_gtk, m_view, m_app);
    m_services = std::make_unique<WindowServices>(m_app, *m_window, m_dispatcher,
                                                  [this](int code, Ending ending) { quit(code, ending); });
    m_channel = std::make_unique<PageChannel>(m_app, m_dispatcher, *m_services, m_view, options.token);
    m_drop = std::make_unique<FileDrop>(GTK_WIDGET(m_view), m_app);

    g_signal_connect(m_content, "script-message-with-reply-received::quvera",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<Shell*>(self)->m_channel->on_message(value, reply);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->m_channel->page_committed();
                     }),
                     this);
    // window.close() in the Page, or WebDriver closing its browsing context.
    g_signal_connect(
        m_view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->quit(0, Ending::Exit); }), this);
    if (m_options.automation)
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);

    // The web processes start with the load; the program's own set-up runs while they do. No
    // message from the Page can arrive before it has finished: both come on this thread.
    webkit_web_view_load_uri(m_view, kPageUrl);
    m_app.run_setup();
    start_tray();
    if (!m_options.tray || !m_tray) {
        m_window->show();
        return;
    }
    // Started with the session: the window stays hidden once a tray has taken the icon, and
    // shows after a short wait on a desktop that has none.
    m_tray_wait = g_timeout_add(
        kTrayWaitMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            self->m_tray_wait = 0;
            if (!self->m_tray->available()) self->m_window->show();
            return G_SOURCE_REMOVE;
        },
        this);
}

// The icon needs the session bus; without one the window closes as it always did.
void Shell::start_tray() {
    if (!session_bus_known()) return;
    Tray::Actions actions{
        .open = [this] { m_window->present(); },
        .new_task =
            [this] {
                m_window->present();
                m_app.emit("tray://new-task", Json::object());
            },
        .quit = [this] { m_window->quit(); },
        // A tray that goes away must not take the only way back to a hidden window with it.
        .availability =
            [this](bool available) {
                if (!available && !m_window->is_visible() && !m_tray_wait) m_window->present();
            },
    };
    m_tray =
        std::make_unique<Tray>(std::move(actions), std::filesystem::path(g_get_user_cache_dir()) / kAppId / "tray");
    m_services->set_tray(m_tray.get());
    m_window->set_stay_resident([this] { return m_tray && m_tray->available(); });
    m_window->on_hidden([this] { tell_once_where_the_window_went(); });
}

// The first close that only hides the window says where the program went and how to end it.
void Shell::tell_once_where_the_window_went() {
    if (!claim_first_tray_notice(platform::user_data_home() / kAppId)) return;
    GNotification* note = g_notification_new(kTrayNoticeTitle);
    g_notification_set_body(note, kTrayNoticeBody);
    g_application_send_notification(G_APPLICATION(m_gtk), "tray-hidden", note);
    g_object_unref(note);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quvera");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(build_info().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// The one view is the only browsing context WebDriver gets.
WebKitWebView* Shell::on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Shell*>(self)->m_view;
}

void Shell::quit(int code, Ending ending) {
    m_exit_code = code;
    m_ending = ending;
    // Leave the signal or reply that asked for it before taking the window down.
    g_idle_add(
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<Shell*>(self);
            if (shell->m_window)
                gtk_widget_destroy(GTK_WIDGET(shell->m_window->window()));
            else if (shell->m_gtk)
                g_application_quit(G_APPLICATION(shell->m_gtk));
            return G_SOURCE_REMOVE;
        },
        this);
}

// Releases the view and its context in order, so WebKit writes out web storage before
// the program ends.
void Shell::tear_down() {
    if (m_lock_watch) g_source_remove(m_lock_watch);
    m_lock_watch = 0;
    if (m_tray_wait) g_source_remove(m_tray_wait);
    m_tray_wait = 0;
    if (m_services) m_services->set_tray(nullptr);
    m_tray.reset();
    m_drop.reset();
    m_channel.reset();
    if (m_content) g_signal_handlers_disconnect_by_data(m_content, this);
    if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
    if (m_context) g_signal_handlers_disconnect_by_data(m_context, this);
    m_window.reset();
    m_services.reset();
    if (m_view) g_object_unref(m_view);
    if (m_content) g_object_unref(m_content);
    if (m_context) g_object_unref(m_context);
    m_view = nullptr;
    m_content = nullptr;
    m_context = nullptr;
    g_clear_object(&m_gtk);
    m_lock.reset();
}

}  // namespace

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!((x && *x) || (w && *w))) return false;
    return gtk_init_check(nullptr, nullptr);
}

int run_window(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options, std::string& error) {
    // Process-lifetime: worker threads may still reply while the process ends.
    auto* shell = new Shell(app, dispatcher, assets, options);
    return shell->run(error);
}

}  // namespace qv
