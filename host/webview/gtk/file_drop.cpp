/*
 * Follows a file drag over the view through GTK's drag signals and reports it to the app as
 * events. on_motion asks for the URI list and on_data stores its paths, after which further
 * motions are reported; on_leave defers its report to an idle callback so that on_drop can cancel
 * it. The handlers share one set of state for one drag, identified by its context in m_drag, and
 * reset() clears it when the drag ends.
 */
#include "webview/gtk/file_drop.h"

#include "app/app.h"

namespace qv {
namespace {

// Looks only at the offered target types, so no data has to be fetched from the source. Interned
// atoms are unique, which makes comparing pointers enough.
bool carries_files(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        gchar* host = nullptr;
        // Gives null for a line that is not a valid file URI, and `host` stays null when the URI
        // names none; g_free accepts both.
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file on another machine has no native path here.
        bool local = !host || g_str_equal(host, "localhost") || g_str_equal(host, g_get_host_name());
        if (path && local) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

FileDrop::FileDrop(GtkWidget* view, App& app) : m_view(view), m_app(app) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
}

// The idle source and the signal handlers hold a raw `this`, so they must go before the object
// does. The view has to be still alive here.
FileDrop::~FileDrop() {
    if (m_leave_source) g_source_remove(m_leave_source);
    g_signal_handlers_disconnect_by_data(m_view, this);
}

void FileDrop::emit(const char* type) {
    m_app.emit("window://file-drop",
               Json{{"type", type}, {"paths", m_paths}, {"position", Json{{"x", m_x}, {"y", m_y}}}});
}

// Does not cancel a pending m_leave_source; the handlers do that themselves.
void FileDrop::reset() {
    m_drag = nullptr;
    m_paths.clear();
    m_have_paths = m_requested = m_entered = m_dropping = false;
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* self = static_cast<FileDrop*>(data);
    if (!carries_files(context)) return FALSE;  // WebKit handles it
    if (self->m_leave_source) {                 // left and came back within one turn of the loop
        g_source_remove(self->m_leave_source);
        self->m_leave_source = 0;
    }
    // A different context means a new drag, which must not inherit the paths and flags of the
    // previous one.
    if (context != self->m_drag) {
        self->reset();
        self->m_drag = context;
    }
    self->m_x = x;
    self->m_y = y;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    if (!self->m_have_paths) {
        // The paths arrive asynchronously; "enter" is reported once they are known.
        if (!self->m_requested) {
            self->m_requested = true;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        }
        return TRUE;
    }
    self->emit(self->m_entered ? "over" : "enter");
    self->m_entered = true;
    return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<FileDrop*>(data);
    if (context != self->m_drag) return;
    // Keeps the view's own handler from acting on a drag that is handled here.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK also sends "leave" just before "drop": wait one turn to see which it is.
    if (self->m_leave_source) g_source_remove(self->m_leave_source);
    self->m_leave_source = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<FileDrop*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so its id is zeroed to keep later
            // code from removing it again.
            self->m_leave_source = 0;
            if (self->m_dropping) return G_SOURCE_REMOVE;
            // A drag that was never reported as entered ends silently. The event goes out before
            // reset() clears the paths it carries.
            if (self->m_entered) self->emit("leave");
            self->reset();
            return G_SOURCE_REMOVE;
        },
        self);
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto* self = static_cast<FileDrop*>(data);
    if (context != self->m_drag && !carries_files(context)) return FALSE;
    self->m_drag = context;
    self->m_dropping = true;
    self->m_x = x;
    self->m_y = y;
    if (self->m_leave_source) {
        g_source_remove(self->m_leave_source);
        self->m_leave_source = 0;
    }
    // A drop can come before the paths do; on_data then finds m_dropping set and finishes it.
    if (self->m_have_paths) {
        self->emit("drop");
        // The FALSE tells the source not to delete its data, since this is a copy.
        gtk_drag_finish(context, TRUE, FALSE, time);
        self->reset();
    } else {
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint,
                       guint time, gpointer data) {
    auto* self = static_cast<FileDrop*>(data);
    // After reset() m_drag is null, so an answer that arrives late is ignored.
    if (context != self->m_drag) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* raw = gtk_selection_data_get_data(selection);
    int length = gtk_selection_data_get_length(selection);
    self->m_paths = raw && length > 0 ? paths_from_uri_list({reinterpret_cast<const char*>(raw), size_t(length)})
                                      : std::vector<std::string>{};
    self->m_have_paths = true;
    if (self->m_dropping) {
        self->emit("drop");
        // A list without local paths still sends "drop", with no paths, but the source is told
        // that it failed.
        gtk_drag_finish(context, !self->m_paths.empty(), FALSE, time);
        self->reset();
    } else if (!self->m_entered) {
        // The motion that asked for the paths reported nothing, so "enter" is sent here and the
        // next motion sends "over".
        self->emit("enter");
        self->m_entered = true;
    }
}

}  // namespace qv
