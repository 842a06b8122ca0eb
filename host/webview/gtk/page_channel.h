#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webview/shell_session.h"

namespace qv {

class App;
class Dispatcher;
struct Outbox;

// Carries the shell protocol between the Page and the Host inside the window: the Page
// posts [token, id, text] to the "quvera" script message handler; a request with an id
// is answered through that message's reply, everything else (events, fetch streams) by
// evaluating script on the UI thread. Any thread may send; nothing blocks the UI thread.
class PageChannel {
public:
    PageChannel(App& app, Dispatcher& dispatcher, ShellServices& services, WebKitWebView* view,
                std::string token);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // A new document replaced the old one: its requests and queued messages are dropped.
    void page_committed();
    // Handler of the "quvera" script message with reply. UI thread.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

private:
    void open_session();

    App& m_app;
    Dispatcher& m_dispatcher;
    ShellServices& m_services;
    std::string m_token;
    std::shared_ptr<Outbox> m_outbox;
    std::shared_ptr<ShellSession> m_session;
};

// The id of a reply framed by encode_reply ({"k":"reply","id":<id>,"ok":...}), as JSON text.
std::optional<std::string_view> reply_id_of(std::string_view message);

}  // namespace qv
