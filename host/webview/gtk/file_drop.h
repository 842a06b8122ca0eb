#pragma once
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class App;

// Turns file drags over the web view into "window://file-drop" events (enter, over,
// leave, drop) with native paths and the pointer position in the view. Other drags
// (text, links) still reach the Page as ordinary DOM drag events.
class FileDrop {
public:
    FileDrop(GtkWidget* view, App& app);
    ~FileDrop();
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, int x, int y, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, int x, int y, guint time, gpointer self);
    static void on_data(GtkWidget*, GdkDragContext*, int x, int y, GtkSelectionData*, guint info, guint time,
                        gpointer self);
    void emit(const char* type);
    void reset();

    GtkWidget* m_view;
    App& m_app;
    GdkDragContext* m_drag = nullptr;  // the file drag in progress (not owned)
    std::vector<std::string> m_paths;
    bool m_have_paths = false;
    bool m_requested = false;
    bool m_entered = false;
    bool m_dropping = false;
    guint m_leave_source = 0;
    int m_x = 0, m_y = 0;
};

// Local paths of a text/uri-list; comments, blank lines and non-file addresses are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace qv
