#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/json.h"
#include "webview/assets.h"
#include "webview/shell_session.h"
#include "webview/webview2/com.h"
#include "WebView2.h"

namespace qv {

class App;
class Dispatcher;
class PostedTransport;

// The WebView2 view inside the main window and everything it serves: the embedded Page under
// its policy, the preview pages, the shell's messages in both directions, dropped files and
// the permissions the Page may have. UI thread only, except where said.
class WindowView {
public:
    struct Hooks {
        std::function<void(std::function<void()>)> on_ui;    // any thread: run on the UI thread
        std::function<void(const std::string& why)> failed;  // the view could not be made
        std::function<void()> ready;                         // the view shows the Page
    };
    WindowView(App& app, Dispatcher& dispatcher, ShellServices& services, AssetStore assets, Hooks hooks);
    ~WindowView();
    WindowView(const WindowView&) = delete;
    WindowView& operator=(const WindowView&) = delete;

    // Makes the view in `parent` from the environment the loader made.
    void create(HWND parent, ICoreWebView2Environment* environment);
    void set_bounds(const RECT& bounds);
    void focus();
    // Asks the Page to write its state out; `done` runs on the UI thread once it has (or failed).
    void flush_page(std::function<void()> done);

private:
    void configure();
    void open_session();
    void close_session();
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& type,
                 const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);

    App& m_app;
    Dispatcher& m_dispatcher;
    ShellServices& m_services;
    AssetStore m_assets;
    Hooks m_hooks;
    std::string m_token;
    com::Ptr<ICoreWebView2Environment> m_environment;
    com::Ptr<ICoreWebView2Controller> m_controller;
    com::Ptr<ICoreWebView2> m_view;
    std::shared_ptr<PostedTransport> m_transport;  // one per document
    std::shared_ptr<ShellSession> m_session;
};

}  // namespace qv
