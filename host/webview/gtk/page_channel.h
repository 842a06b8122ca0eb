#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "webview/shell_session.h"

namespace qv {

class App;
class Dispatcher;
class WindowTransport;

// Carries the shell protocol between the Page and the Host inside the window: the Page
// posts [token, id, text] to the "quvera" script message handler; a request with an id
// is answered through that message's reply, everything else (events, fetch streams) by
// evaluating script on the UI thread. Any thread may send; nothing blocks the UI thread.
class PageChannel {
public:
    PageChannel(App& app, Dispatcher& dispatcher, ShellServices& services, WebKitWebView* view, std::string token);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // A new document replaced the old one: its requests and queued messages are dropped.
    void page_committed();
    // Handler of the "quvera" script message with reply. UI thread.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

private:
    void open_session();
    void close_session();

    App& m_app;
    Dispatcher& m_dispatcher;
    ShellServices& m_services;
    WebKitWebView* m_view;
    std::string m_token;
    std::shared_ptr<WindowTransport> m_transport;  // one per document
    std::shared_ptr<ShellSession> m_session;
};

}  // namespace qv
