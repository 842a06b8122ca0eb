#include "webview/gtk/main_window.h"

#include <string_view>

#include "app/app.h"

namespace qv {
namespace {
constexpr int kWidth = 1440, kHeight = 900;
constexpr int kMinWidth = 960, kMinHeight = 600;
// Writing the snapshot takes milliseconds; a Page that has not answered by then is stuck and
// must not keep the window open.
constexpr guint kFlushWaitMs = 1500;
constexpr std::string_view kFlushScript =
    "(function(){var f=window.__quveraFlush;return typeof f==='function'?!!f():false;})()";
}  // namespace

MainWindow::MainWindow(GtkApplication* application, WebKitWebView* view, App& app)
    : m_app(app), m_window(GTK_WINDOW(gtk_application_window_new(application))), m_view(view) {
    g_object_ref_sink(m_window);
    gtk_window_set_title(m_window, "Quvera");
    gtk_widget_set_name(GTK_WIDGET(m_window), "main");
    gtk_window_set_role(m_window, "main");
    gtk_window_set_default_size(m_window, kWidth, kHeight);
    // On the view, not as window hints: those would count the frame GTK draws around it.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), kMinWidth, kMinHeight);
    // An empty, hidden title bar: GTK then draws the frame itself (no system title bar)
    // and keeps its resize edges, invisible where a compositor draws shadows.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(titlebar, TRUE);
    gtk_window_set_titlebar(m_window, titlebar);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
}

MainWindow::~MainWindow() {
    if (m_flush_timeout) g_source_remove(m_flush_timeout);
    if (m_flush_cancel) {
        g_cancellable_cancel(m_flush_cancel);
        g_object_unref(m_flush_cancel);
    }
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    if (m_last_press) gdk_event_free(m_last_press);
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
}

void MainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void MainWindow::present() { gtk_window_present(m_window); }
void MainWindow::minimize() { gtk_window_iconify(m_window); }

void MainWindow::toggle_maximize() {
    if (m_maximized)
        gtk_window_unmaximize(m_window);
    else
        gtk_window_maximize(m_window);
}

void MainWindow::close() { gtk_window_close(m_window); }

void MainWindow::quit() {
    m_quitting = true;
    gtk_window_close(m_window);
}

bool MainWindow::start_dragging() {
    if (!m_last_press) return false;
    const GdkEventButton& press = m_last_press->button;
    gtk_window_begin_move_drag(m_window, int(press.button), int(press.x_root), int(press.y_root), press.time);
    return true;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<MainWindow*>(self)->report_if_changed(event->width, event->height);
    return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (maximized != self->m_maximized) {
        self->m_maximized = maximized;
        self->m_width = 0;  // report even if the size has not changed yet
        int w, h;
        gtk_window_get_size(self->m_window, &w, &h);
        self->report_if_changed(w, h);
    }
    return FALSE;
}

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        if (self->m_last_press) gdk_event_free(self->m_last_press);
        self->m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;  // the Page still gets the press
}

// The title bar's ✕, the window manager's close and the tray's quit all arrive here. While
// the program stays resident a close only hides the window. Otherwise the first one is held
// until the Page has flushed its state or the wait is over; the close then runs again.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    switch (self->m_closing) {
        case Closing::Ready: return FALSE;
        case Closing::AskingPage: return TRUE;
        case Closing::No:
            if (!self->m_quitting && self->m_stay_resident && self->m_stay_resident()) {
                // Hidden, the Page hears visibilitychange and writes its state out by itself.
                gtk_widget_hide(GTK_WIDGET(self->m_window));
                if (self->m_hidden) self->m_hidden();
                return TRUE;
            }
            self->ask_page_to_flush();
            return TRUE;
    }
    return FALSE;
}

void MainWindow::ask_page_to_flush() {
    m_closing = Closing::AskingPage;
    m_flush_cancel = g_cancellable_new();
    m_flush_timeout = g_timeout_add(
        kFlushWaitMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<MainWindow*>(data);
            self->m_flush_timeout = 0;
            self->close_after_flush();
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_evaluate_javascript(
        m_view, kFlushScript.data(), gssize(kFlushScript.size()), nullptr, nullptr, m_flush_cancel,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(v);
            // Cancelled: the window is gone already and `data` with it.
            const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            if (!gone) static_cast<MainWindow*>(data)->close_after_flush();
        },
        this);
}

void MainWindow::close_after_flush() {
    if (m_closing != Closing::AskingPage) return;
    m_closing = Closing::Ready;
    if (m_flush_timeout) g_source_remove(m_flush_timeout);
    m_flush_timeout = 0;
    gtk_window_close(m_window);
}

void MainWindow::report_if_changed(int width, int height) {
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    m_app.emit("window://resized", Json{{"maximized", m_maximized}});
}

}  // namespace qv
