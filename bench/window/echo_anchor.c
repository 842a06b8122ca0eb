// The anchor for the window's bridge round trip: the least a WebKitGTK program can do for a
// call from its page, a script message handler that replies with what it was sent. The page
// times its own round trips the way the Page's are timed and reports the median per call.
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><title>echo</title><body><script>"
    "const n = %d;"
    "const send = () => window.webkit.messageHandlers.echo.postMessage("
    "  '{\"k\":\"invoke\",\"id\":1,\"cmd\":\"system_time\"}');"
    "(async () => {"
    "  for (let i = 0; i < 200; i++) await send();"
    "  const out = [];"
    "  for (let b = 0; b < n / 100; b++) {"
    "    const t0 = performance.now();"
    "    for (let i = 0; i < 100; i++) await send();"
    "    out.push((performance.now() - t0) / 100);"
    "  }"
    "  out.sort((a, b) => a - b);"
    "  window.webkit.messageHandlers.done.postMessage(out[Math.floor(out.length / 2)]);"
    "})();"
    "</script></body>";

static gboolean on_echo(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d) {
    (void)m;
    (void)d;
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

static gboolean on_done(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply, gpointer d) {
    (void)m;
    (void)reply;
    (void)d;
    printf("%.6f\n", jsc_value_to_double(value));
    fflush(stdout);
    gtk_main_quit();
    return TRUE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int calls = argc > 1 ? atoi(argv[1]) : 5000;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "done", NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    g_signal_connect(content, "script-message-with-reply-received::done", G_CALLBACK(on_done), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    char* page = g_strdup_printf(kPage, calls);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    g_free(page);
    return 0;
}
