#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace qv {

class App;

// The "main" window: no system title bar (the Page draws its own), resizable from its
// edges, holding the one web view. Reports its maximised state after every resize. Before it
// closes it asks the Page to write its state out, and waits for the answer a short while.
class MainWindow {
public:
    MainWindow(GtkApplication* application, WebKitWebView* view, App& app);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return m_window; }
    void show();
    void present();  // brings the window forward, as a second launch asks
    void minimize();
    void toggle_maximize();
    bool is_maximized() const { return m_maximized; }
    // The title bar's ✕ and the window manager's close: they hide the window instead of ending
    // the program while `stay_resident` answers true (a tray icon leads back to it).
    void close();
    void set_stay_resident(std::function<bool()> stay_resident) { m_stay_resident = std::move(stay_resident); }
    // Called each time the window hid instead of closing.
    void on_hidden(std::function<void()> hidden) { m_hidden = std::move(hidden); }
    // Ends the program even while resident: the Page writes its state out first.
    void quit();
    bool is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }
    // Moves the window with the pointer, from the button press the Page just saw.
    bool start_dragging();

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    void report_if_changed(int width, int height);
    void ask_page_to_flush();
    void close_after_flush();

    enum class Closing { No, AskingPage, Ready };

    App& m_app;
    GtkWindow* m_window;
    WebKitWebView* m_view;
    bool m_maximized = false;
    int m_width = 0;
    int m_height = 0;
    GdkEvent* m_last_press = nullptr;
    Closing m_closing = Closing::No;
    bool m_quitting = false;
    std::function<bool()> m_stay_resident;
    std::function<void()> m_hidden;
    guint m_flush_timeout = 0;
    GCancellable* m_flush_cancel = nullptr;
};

}  // namespace qv
