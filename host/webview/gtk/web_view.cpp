/*
 * Sets up WebKit for the window: a context that answers custom URI schemes, a content manager that
 * injects the shell script, and a view with its policy handlers. The Page's files are answered at
 * once from memory, while extra schemes run on the task runtime and return to the main context;
 * both end in finish(). The three create functions are called in the order context, content
 * manager, view, since the view takes the other two at construction. The same token goes into the
 * injected script and, in window.cpp, to PageChannel.
 */
#include "webview/gtk/web_view.h"

#include "webview/shell_session.h"

#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/app.h"
#include "webview/window_schemes.h"
#include "app/build_info.h"

namespace qv {
namespace {

constexpr std::string_view kPageOrigin = "quvera://localhost";

// Data for serve_page, one per context; the policy text is built once and sent with each file
// served.
struct PageScheme {
    AssetStore assets;
    std::string csp;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes ownership of `body`.
void finish(WebKitURISchemeRequest* request, int status, std::string_view type, GBytes* body, const Headers& headers) {
    // The stream holds its own reference to the bytes, so the caller's can be dropped as soon as
    // the length has been read.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
    g_bytes_unref(body);
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers given, WebKit reads the type from them, not from the response.
    soup_message_headers_replace(h, "Content-Type", std::string(type).c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request) {
    // Static storage is required: g_bytes_new_static copies nothing, and WebKit may read the bytes
    // after this function has returned.
    static constexpr std::string_view body = "asset not found";
    finish(request, 404, "text/plain; charset=utf-8", g_bytes_new_static(body.data(), body.size()), {});
}

// A GBytes free function receives a single pointer, so address and length travel together in this
// heap object, which hand_back_pages deletes.
struct ServedFile {
    const char* data;
    size_t size;
};

// WebKit keeps its own copy of a file it has read, so once it lets go of the bytes the pages
// holding them are handed back to the system: they belong to the program's file mapping, and
// a file asked for again is read back from it. Only whole pages inside the file are dropped.
void hand_back_pages(gpointer data) {
    std::unique_ptr<ServedFile> file(static_cast<ServedFile*>(data));
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so pages shared with neighbouring data stay. With
    // 4096-byte pages, data at 0x1234 of size 0x3000 gives begin 0x2000 and end 0x4000. A file of
    // 0x200 bytes at 0x1100 gives begin 0x2000 and end 0x1000, so nothing is dropped.
    uintptr_t begin = (uintptr_t(file->data) + page - 1) & ~(page - 1);
    uintptr_t end = (uintptr_t(file->data) + file->size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// The embedded files, from memory that lives as long as the program: no copies.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<PageScheme*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(kPageOrigin) || (uri.size() > kPageOrigin.size() && uri[kPageOrigin.size()] != '/'))
        return refuse(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.empty()) path = "/";
    Headers headers = {
        {"Content-Security-Policy", scheme->csp},
        {"X-Content-Type-Options", "nosniff"},
    };
    // Must come before the prefix test below, which refuses every other path under /__quvera/.
    if (path == "/__quvera/shell.js") {
        // The shell object is injected before the Page runs; this file only keeps the
        // script tag that browser mode needs from failing here.
        static constexpr std::string_view body = "/* shell injected by the Host */\n";
        return finish(request, 200, "text/javascript; charset=utf-8", g_bytes_new_static(body.data(), body.size()),
                      headers);
    }
    if (path.starts_with("/__quvera/")) return refuse(request);
    auto asset = scheme->assets.find(path);
    if (!asset) return refuse(request);
    // Only bytes that lie in the program's own file may have their pages dropped, because only
    // those can be read back from it. Other assets get no free function and stay as they are.
    GBytes* body = scheme->assets.in_program_file()
                       ? g_bytes_new_with_free_func(asset->data(), asset->size(), hand_back_pages,
                                                    new ServedFile{asset->data(), asset->size()})
                       : g_bytes_new_static(asset->data(), asset->size());
    // The root path has no extension to derive a type from, so it is typed as the index page.
    finish(request, 200, mime_type(path == "/" ? "/index.html" : path), body, headers);
}

// One per registered scheme, owned by that registration. The App is only borrowed and must outlive
// the requests.
struct ExtraScheme {
    App* app;
    SchemeHandler handler;
};

// Extra schemes may read files: answer from the task runtime, finish on the UI thread.
void serve_extra(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<ExtraScheme*>(data);
    // The handler finishes after this function has returned, so the request needs a reference of
    // its own; the main-context callback drops it. The URI is copied into a string for the same
    // reason.
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    scheme->app->runtime().spawn([scheme, request, uri] {
        auto* response = new SchemeResponse(scheme->handler(*scheme->app, uri));
        struct Done {
            WebKitURISchemeRequest* request;
            SchemeResponse* response;
        };
        // The null context means the default main context, the one the GTK loop runs. The callback
        // may run after this task has ended, so what it needs is on the heap and it deletes it
        // itself.
        g_main_context_invoke(
            nullptr,
            +[](gpointer data) -> gboolean {
                auto* done = static_cast<Done*>(data);
                auto* r = done->response;
                // The body moves into a string owned by the GBytes, so it can outlive the response
                // deleted below without its bytes being copied again. Status, type and headers are
                // used up inside finish().
                auto* body = new std::string(std::move(r->body));
                GBytes* bytes = g_bytes_new_with_free_func(
                    body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
                finish(done->request, r->status, r->content_type, bytes, r->headers);
                g_object_unref(done->request);
                delete r;
                delete done;
                return G_SOURCE_REMOVE;
            },
            new Done{request, response});
    });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // the Page opens links through the Host
        return TRUE;
    }
    // Checked at the response, when the final address of the main document is known, redirects
    // included. Frames and subresources do not match and fall through.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // The top document must stay our Page: it alone holds the shell's token.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !(uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/'))) {
            std::fprintf(stderr, "[window] refused to replace the Page with %.*s\n", int(uri.size()), uri.data());
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves the decision to WebKit's default handling.
    return FALSE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    std::string_view uri = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    bool ours = uri.starts_with(kPageOrigin);
    // Denied unless a branch below says otherwise, so kinds of request not named here, such as
    // geolocation, are turned down without a prompt.
    bool allowed = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        // A request for microphone and camera together is denied as a whole, since the video test
        // fails it.
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // The composer's voice input needs the microphone; nothing asks for the camera.
        allowed = ours && webkit_user_media_permission_is_for_audio_device(media) &&
                  !webkit_user_media_permission_is_for_video_device(media);
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        allowed = ours;
    }
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // An end asked for through the API is deliberate; reloading would start the process again.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "[window] the web process ended (%s); reloading the Page\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    // The reload commits a new document, and window.cpp then calls page_committed(), which drops
    // the requests of the old one.
    webkit_web_view_load_uri(view, kPageUrl);
}

}  // namespace

std::string window_csp() {
    // The directives are found by their exact text, so a change to their wording in page_csp()
    // must be made here too, or the preview scheme is silently left out. For example, "frame-src
    // http: https: blob:" gains " preview:" at its end.
    std::string csp(page_csp());
    // The preview scheme is framed, and probed before a frame is pointed at it.
    for (std::string_view directive :
         {"frame-src http: https: blob:", "connect-src 'self' ipc: http://ipc.localhost https: http:"})
        if (auto at = csp.find(directive); at != std::string::npos) csp.insert(at + directive.size(), " preview:");
    return csp;
}

WebKitWebContext* create_web_context(App& app, AssetStore assets, const WebViewOptions& options) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The web process sandbox needs user namespaces, which containers and root lack.
    webkit_web_context_set_sandbox_enabled(context, FALSE);
    // One long-lived page: no back/forward or page caches worth their memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps these schemes from counting as mixed content; CORS-enabled lets scripts send
    // cross-origin requests to them.
    for (const char* scheme : {"quvera", "preview"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // The context owns the PageScheme and deletes it through the last argument, so serve_page can
    // use the pointer for as long as the scheme is registered.
    webkit_web_context_register_uri_scheme(
        context, "quvera", serve_page, new PageScheme{assets, window_csp()},
        +[](gpointer p) { delete static_cast<PageScheme*>(p); });
    for (const auto& [name, handler] : window_schemes()) {
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
        webkit_web_context_register_uri_scheme(
            context, name.c_str(), serve_extra, new ExtraScheme{&app, handler},
            +[](gpointer p) { delete static_cast<ExtraScheme*>(p); });
    }
    return context;
}

WebKitUserContentManager* create_content_manager(AssetStore assets, const WebViewOptions& options) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script carries the token, which is why the allow list and the top-frame setting below
    // matter: a framed document or another origin does not get it.
    std::string source = shell_boot_script(assets, "webkit", "preview://localhost/", options.token);
    const gchar* allow[] = {"quvera://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The name must match the "quvera" detail of the signal that window.cpp connects. The null
    // world is the default one, where the Page's scripts and the injected script both run.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quvera", nullptr);
    return content;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               const WebViewOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The context, content manager and automation flag can only be set at construction, so they
    // are passed here rather than through setters.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              gboolean(options.automation), nullptr));
    g_object_unref(settings);
    // Connected before the view is returned, so the handlers are in place for the first load.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
    // The view comes back with a floating reference, which the caller must sink, as build() in
    // window.cpp does.
    return view;
}

}  // namespace qv
