#include "webview/webview2/web_view.h"

#include <shlwapi.h>

#include <cstdio>

#include "app/app.h"
#include "platform/windows/wide.h"
#include "webview/token.h"
#include "webview/webview2/page_message.h"
#include "webview/webview2/posted_transport.h"
#include "webview/webview2/requests.h"

namespace qv {
namespace {

using platform::win::narrow;
using platform::win::widen;

// Gives false when the Page has defined no flush function, instead of throwing. flush_page passes
// data() on as a C string, which works because the view spans a whole literal.
constexpr std::wstring_view kFlushScript =
    L"(function(){var f=window.__quveraFlush;return typeof f==='function'?!!f():false;})()";

// Takes over a string that WebView2 allocated: it is copied, then freed, so the caller must not
// use the pointer again. Null, as left by a getter that failed, gives an empty string.
std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

// The web view wants a reason phrase beside the number when a response is created.
const char* reason_for(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return "Error";
    }
}

// Decides by origin alone, so any path of the Page passes, while the preview origin does not.
bool on_page_origin(const std::string& uri) { return route_request(uri).to == RoutedRequest::To::Page; }

}  // namespace

WindowView::WindowView(App& app, Dispatcher& dispatcher, ShellServices& services, AssetStore assets, Hooks hooks)
    : m_app(app),
      m_dispatcher(dispatcher),
      m_services(services),
      m_assets(assets),
      m_hooks(std::move(hooks)),
      m_token(random_token()) {
    Outbox::mark_drain_thread();  // the UI thread: it must never wait for the Page
}

// The session goes first, so that nothing more is posted to a view that is being closed.
WindowView::~WindowView() {
    close_session();
    if (m_controller) m_controller->Close();
}

void WindowView::create(HWND parent, ICoreWebView2Environment* environment) {
    // The pointer is only lent by the caller. The extra reference is the one m_environment will
    // release, and respond needs the environment for as long as requests arrive.
    environment->AddRef();
    m_environment = com::Ptr<ICoreWebView2Environment>(environment);
    // This returns before the controller exists. The outcome comes through a hook: ready after a
    // controller was made, failed when creation failed or, at the end, could not even be started.
    HRESULT hr = com::with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, parent](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (FAILED(result) || !controller) {
                char code[16];
                std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
                m_hooks.failed(std::string("WebView2 无法创建视图，错误 ") + code);
                return S_OK;
            }
            controller->AddRef();
            m_controller = com::Ptr<ICoreWebView2Controller>(controller);
            m_controller->get_CoreWebView2(m_view.put());
            // set_bounds does nothing while there is no controller, so sizes from before this
            // point were lost. The parent is sent its present size again to give the new view its
            // bounds.
            RECT bounds;
            ::GetClientRect(parent, &bounds);
            ::SendMessageW(parent, WM_SIZE, 0, MAKELPARAM(bounds.right, bounds.bottom));
            // This ends by starting the navigation, so the ready hook that follows means that the
            // view is set up, not that the Page has loaded.
            configure();
            m_hooks.ready();
            return S_OK;
        },
        [&](auto* handler) { return environment->CreateCoreWebView2Controller(parent, handler); });
    if (FAILED(hr)) m_hooks.failed("WebView2 无法创建视图");
}

void WindowView::configure() {
    com::Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put()))) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
    }
    // Dropped files reach the Page through the shell, with their paths, not as a navigation.
    if (auto c4 = m_controller.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
        c4->put_AllowExternalDrop(TRUE);

    // WebView2 runs this in every frame too; only our Page's top document may define the shell,
    // so a framed page never sees the token.
    std::string boot = "if(window===window.top&&location.origin==='" + std::string(kWindowPageOrigin) + "'){" +
                       shell_boot_script(m_assets, "webview2", std::string(kWindowPreviewOrigin) + "/", m_token) +
                       "\n}";
    m_view->AddScriptToExecuteOnDocumentCreated(widen(boot).c_str(), nullptr);

    // Every previewed folder is a site of its own: "http://TOKEN.preview.localhost/".
    for (std::string origin :
         {std::string(kWindowPageOrigin), std::string(kWindowPreviewOrigin), std::string("http://*.preview.localhost")})
        m_view->AddWebResourceRequestedFilter(widen(origin + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token;
    m_view->add_WebResourceRequested(
        com::handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_request(args); }),
        &token);
    m_view->add_WebMessageReceived(
        com::handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); }),
        &token);
    // The top document must stay our Page: it alone holds the shell's token.
    m_view->add_NavigationStarting(com::handler<ICoreWebView2NavigationStartingEventHandler>(
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                           LPWSTR uri = nullptr;
                                           args->get_Uri(&uri);
                                           std::string target = take_string(uri);
                                           if (!on_page_origin(target)) {
                                               std::fprintf(stderr, "[window] refused to replace the Page with %s\n",
                                                            target.c_str());
                                               args->put_Cancel(TRUE);
                                           }
                                           return S_OK;
                                       }),
                                   &token);
    // A new document: the old one's requests and queued messages go with it.
    m_view->add_ContentLoading(com::handler<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                       close_session();
                                       open_session();
                                       return S_OK;
                                   }),
                               &token);
    // The Page opens links through the Host; nothing gets a window of its own.
    m_view->add_NewWindowRequested(com::handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                           args->put_Handled(TRUE);
                                           return S_OK;
                                       }),
                                   &token);
    // The composer's voice input needs the microphone, the Page the clipboard; nothing else.
    m_view->add_PermissionRequested(
        com::handler<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PERMISSION_KIND kind;
                LPWSTR uri = nullptr;
                args->get_PermissionKind(&kind);
                args->get_Uri(&uri);
                bool ours = on_page_origin(take_string(uri));
                bool allowed = ours && (kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ||
                                        kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ);
                args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
                return S_OK;
            }),
        &token);
    // A crashed renderer: the Page comes back, as after a restart.
    m_view->add_ProcessFailed(
        com::handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                args->get_ProcessFailedKind(&kind);
                std::fprintf(stderr, "[window] a WebView2 process failed (%d); reloading the Page\n", int(kind));
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                    kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
                    m_view->Navigate(widen(std::string(kWindowPageOrigin) + "/").c_str());
                return S_OK;
            }),
        &token);
    m_view->Navigate(widen(std::string(kWindowPageOrigin) + "/").c_str());
}

// Builds the transport and session of one document; the previous pair must already be closed. The
// wake function has to exist before the transport it wakes, so it reads a slot that is filled once
// create has returned.
void WindowView::open_session() {
    std::weak_ptr<PostedTransport>* slot = new std::weak_ptr<PostedTransport>();
    auto on_ui = m_hooks.on_ui;
    auto transport = PostedTransport::create(
        [on_ui, slot] {
            // A weak pointer travels to the UI thread, so a pump still queued when the document
            // goes finds nothing to lock and does nothing, and it does not keep the old transport
            // alive.
            auto weak = *slot;
            on_ui([weak] {
                if (auto t = weak.lock()) t->pump();
            });
        },
        [this](const std::string& batch) {
            // Runs as part of the transport's sending; the Page gets the whole batch as one
            // string.
            if (m_view) m_view->PostWebMessageAsString(widen(batch).c_str());
        });
    *slot = transport;  // the wake of one document; kept for the life of the process, it is tiny
    m_transport = transport;
    m_session = ShellSession::create(m_app, m_dispatcher, m_services, m_transport);
}

// May be called with nothing open, or twice, since both pointers are tested and then emptied. The
// session is closed while its transport still exists.
void WindowView::close_session() {
    if (m_session) m_session->close();
    if (m_transport) m_transport->close();
    m_session.reset();
    m_transport.reset();
}

HRESULT WindowView::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    if (!on_page_origin(take_string(source)) || !m_session) return S_OK;
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
    auto message = read_page_message(take_string(raw), m_token);
    if (!message) {
        std::fprintf(stderr, "[window] refused a shell message: %s\n", message.error().why.c_str());
        if (message.error().id) m_session->refuse(Json(*message.error().id), message.error().why);
        return S_OK;
    }
    switch (message->kind) {
        case PageMessage::Kind::Taken: m_transport->taken(); break;
        case PageMessage::Kind::Request: m_session->on_message(std::move(message->text), Json(message->id)); break;
        case PageMessage::Kind::Notice:
            if (auto drag = read_file_drag(message->text)) {
                std::vector<std::string> paths;
                // The files of a drop come as objects beside the message; each knows its path.
                com::Ptr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
                args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2,
                                     reinterpret_cast<void**>(with_objects.put()));
                com::Ptr<ICoreWebView2ObjectCollectionView> objects;
                UINT32 count = 0;
                if (drag->type == "drop" && with_objects &&
                    SUCCEEDED(with_objects->get_AdditionalObjects(objects.put())) && objects &&
                    SUCCEEDED(objects->get_Count(&count))) {
                    for (UINT32 i = 0; i < count && i < kMaxDroppedFiles; ++i) {
                        com::Ptr<IUnknown> item;
                        if (FAILED(objects->GetValueAtIndex(i, item.put())) || !item) continue;
                        auto file = item.as<ICoreWebView2File>(IID_ICoreWebView2File);
                        LPWSTR path = nullptr;
                        if (file && SUCCEEDED(file->get_Path(&path))) paths.push_back(take_string(path));
                    }
                }
                m_app.emit("window://file-drop", file_drop_event(*drag, paths));
            } else {
                m_session->on_message(std::move(message->text));
            }
            break;
    }
    return S_OK;
}

void WindowView::respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& type,
                         const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "Content-Type: " + type;
    for (const auto& [name, value] : headers) head += "\r\n" + name + ": " + value;
    com::Ptr<IStream> stream(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
    com::Ptr<ICoreWebView2WebResourceResponse> response;
    if (FAILED(m_environment->CreateWebResourceResponse(stream.get(), status, widen(reason_for(status)).c_str(),
                                                        widen(head).c_str(), response.put())))
        return;
    args->put_Response(response.get());
}

// Page assets are embedded and answered on the spot. A preview needs a file read, which would
// block the UI thread, so its answer is put off with a deferral.
HRESULT WindowView::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put()))) return S_OK;
    LPWSTR raw = nullptr;
    request->get_Uri(&raw);
    auto routed = route_request(take_string(raw));
    if (routed.to == RoutedRequest::To::Page) {
        auto res = page_response(m_assets, routed.path);
        respond(args, res.status, res.content_type, res.body, res.headers);
        return S_OK;
    }
    // Returning without a response lets the web view fetch the address itself.
    if (routed.to != RoutedRequest::To::Preview) return S_OK;
    // The view's objects are released on the UI thread only, so the worker gets bare pointers.
    ICoreWebView2Deferral* deferral = nullptr;
    // The deferral keeps the request open after this handler returns; without it the web view
    // would stop waiting for an answer.
    if (FAILED(args->GetDeferral(&deferral)) || !deferral) return S_OK;
    // Keeps the arguments alive until the answer is ready. The closure on the UI thread gives back
    // this reference and the deferral's.
    args->AddRef();
    // Preview pages are files: they are read on the task runtime, the view takes them here.
    m_app.runtime().spawn([this, path = routed.path, args, deferral]() {
        // This part runs on the worker and touches no view object. The response is shared, so the
        // closure can be copied without copying the file's contents.
        auto res = std::make_shared<SchemeResponse>(preview_response(path));
        m_hooks.on_ui([this, args, deferral, res] {
            // The response must be set before Complete, which ends the wait and lets the web view
            // go on with whatever it has been given.
            respond(args, res->status, res->content_type, res->body, res->headers);
            deferral->Complete();
            deferral->Release();
            args->Release();
        });
    });
    return S_OK;
}

void WindowView::set_bounds(const RECT& bounds) {
    // Before the controller exists the size is dropped; create makes up for it by having the
    // parent sent its size again.
    if (m_controller) m_controller->put_Bounds(bounds);
}

void WindowView::focus() {
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Calls done once on each path: at once when there is no view, after the script has finished, or
// straight away when it could not be started. The script's result and error are ignored, so done
// does not mean that the Page had anything to flush.
void WindowView::flush_page(std::function<void()> done) {
    if (!m_view) return done();
    // The callback must outlive this call, because the script finishes later. It lives on the heap
    // and is deleted by whichever path runs it.
    auto* pending = new std::function<void()>(std::move(done));
    HRESULT hr = com::with_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [pending](HRESULT, LPCWSTR) -> HRESULT {
            (*pending)();
            delete pending;
            return S_OK;
        },
        [&](auto* handler) { return m_view->ExecuteScript(kFlushScript.data(), handler); });
    // When the script could not be started, its completion handler is not going to run, so the
    // callback is run and freed here.
    if (FAILED(hr)) {
        (*pending)();
        delete pending;
    }
}

}  // namespace qv
