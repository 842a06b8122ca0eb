#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/dispatcher.h"

namespace qv {

class App;

// Shell services that depend on the transport (window controls, dialogs, exit).
class ShellServices {
public:
    virtual ~ShellServices() = default;
    // Replies exactly once, from any thread. Unknown names reply with an error.
    virtual void call(const std::string& name, const Json& args, Reply reply) = 0;
};

// Services every transport answers the same way; nullopt when `name` is not one of them.
std::optional<Result> common_service(const std::string& name, const Json& args);

// One connected Page: speaks the shell protocol (invoke, fetch, service, events) over
// whatever carries text messages between the Page and the Host.
class ShellSession : public std::enable_shared_from_this<ShellSession> {
public:
    using Send = std::function<void(std::string message)>;
    using Backlog = std::function<size_t()>;  // bytes queued towards the Page

    static std::shared_ptr<ShellSession> create(App& app, Dispatcher& dispatcher, ShellServices& services,
                                                Send send, Backlog backlog);
    ~ShellSession();

    void on_message(std::string_view text);
    // Stops event delivery and aborts running fetches; later replies are dropped.
    void close();

private:
    ShellSession(App& app, Dispatcher& dispatcher, ShellServices& services, Send send, Backlog backlog);
    void send(const Json& message);
    void reply(const Json& id, Result result);
    void start_fetch(const Json& id, const Json& message);

    App& m_app;
    Dispatcher& m_dispatcher;
    ShellServices& m_services;
    Send m_send;
    Backlog m_backlog;
    int m_subscription = 0;
    std::atomic<bool> m_closed{false};
    std::mutex m_fetch_lock;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> m_fetches;  // id -> abort flag
};

// Serialises a reply the way the shell client expects it.
std::string encode_reply(const Json& id, const Result& result);

}  // namespace qv
