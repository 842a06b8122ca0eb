// The anchor for the window figures: the smallest WebKitGTK window (same engine, same
// toolkit) showing a one-element page, measured in the same run as the program.
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><title>anchor</title><body style='margin:0'>"
    "<div style='margin:380px auto;width:320px;padding:20px;background:#4a6cf7;color:#fff;"
    "font:24px sans-serif;text-align:center'>Quvera</div></body>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "anchor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
