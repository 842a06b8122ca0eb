/*
 * Carries out shell services for the desktop window by moving each request to the GTK main loop.
 * call() queues a heap copy of the request, and call_on_ui() later picks the service by name. A
 * branch either hands the reply on or answers and returns, or it falls out of the chain to the
 * shared null reply at the end.
 */
#include "webview/gtk/window_services.h"

#include <glib.h>

#include "bridge/dispatcher.h"
#include "webview/gtk/file_dialog.h"
#include "webview/gtk/main_window.h"
#include "webview/gtk/tray.h"
#include "webview/updater/updater_service.h"

namespace qv {

void WindowServices::log(const std::string& line) {
    // The empty callback drops the result, so a line that could not be logged goes unnoticed.
    m_dispatcher.dispatch("dbg_log", Json{{"line", line}}, [](Result) {});
}

void WindowServices::call(const std::string& name, const Json& args, Reply reply) {
    // Sessions read messages on workers; GTK belongs to the UI thread.
    struct Call {
        WindowServices* self;
        std::string name;
        Json args;
        Reply reply;
    };
    // The destroy notifier owns the Call and deletes it even if the source is removed before it
    // ran, so the callback must not delete it. `self` is a plain pointer: this object has to
    // outlive queued calls.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->self->call_on_ui(c->name, c->args, std::move(c->reply));
            return G_SOURCE_REMOVE;
        },
        new Call{this, name, args, std::move(reply)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void WindowServices::call_on_ui(const std::string& name, const Json& args, Reply reply) {
    if (name == "window.minimize") {
        m_window.minimize();
    } else if (name == "window.toggleMaximize") {
        m_window.toggle_maximize();
    } else if (name == "window.isMaximized") {
        return reply(Json(m_window.is_maximized()));
    } else if (name == "window.close") {
        m_window.close();
    } else if (name == "tray.state") {
        return reply(Json{{"supported", true}, {"available", m_tray && m_tray->available()}});
    } else if (name == "tray.setRemote") {
        // Missing or non-string text changes nothing and still gets the null reply.
        if (m_tray && args.contains("text") && args["text"].is_string())
            m_tray->set_remote_state(args["text"].get<std::string>().substr(0, 200));
    } else if (name == "window.startDragging") {
        m_window.start_dragging();
    } else if (name == "dialog.open" || name == "dialog.save") {
        auto kind = name == "dialog.open" ? DialogKind::Open : DialogKind::Save;
        return show_file_dialog(
            m_window.window(), kind, args, [reply](Json chosen) { reply(std::move(chosen)); },
            [this](const std::string& line) { log(line); });
    } else if (name == "process.exit" || name == "process.relaunch") {
        int code = 0;
        if (auto c = args.find("code"); c != args.end() && c->is_number_integer()) code = c->get<int>();
        // Answered before m_quit, because the caller may be gone once the program starts to end.
        reply(Json(nullptr));
        return m_quit(code, name == "process.exit" ? Ending::Exit : Ending::Relaunch);
    } else if (name.starts_with("updater.") && updater_service(m_app, name, args, reply)) {
        // True means updater_service() took over the reply; false lets the chain go on to the
        // unknown-service error.
        return;
    } else {
        return reply(std::unexpected("unknown shell service: " + name));
    }
    reply(Json(nullptr));
}

}  // namespace qv
