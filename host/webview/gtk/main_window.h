#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv {

class App;

// The "main" window: no system title bar (the Page draws its own), resizable from its
// edges, holding the one web view. Reports its maximised state after every resize.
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
    void close();
    // Moves the window with the pointer, from the button press the Page just saw.
    bool start_dragging();

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    void report_if_changed(int width, int height);

    App& m_app;
    GtkWindow* m_window;
    WebKitWebView* m_view;
    bool m_maximized = false;
    int m_width = 0;
    int m_height = 0;
    GdkEvent* m_last_press = nullptr;
};

}  // namespace qv
