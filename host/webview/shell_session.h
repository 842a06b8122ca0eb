#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/strand.h"
#include "bridge/dispatcher.h"
#include "webview/assets.h"
#include "webview/transport.h"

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

// One connected Page: speaks the shell protocol (invoke, fetch, service, events) over the
// transport its shell gives it. Messages are read and dispatched one after another in arrival
// order: on the task runtime, except a small command call that nothing waits before, which is
// read and handed to its command where it arrives (the command itself still runs on the runtime).
class ShellSession : public std::enable_shared_from_this<ShellSession> {
public:
    static std::shared_ptr<ShellSession> create(App& app, Dispatcher& dispatcher, ShellServices& services,
                                                std::shared_ptr<Transport> transport);
    ~ShellSession();

    // `frame_id`: the id the transport carried beside the text, answered when the text
    // itself cannot be read.
    void on_message(std::string text, std::optional<Json> frame_id = std::nullopt);
    // A message the transport could not take whole: its request (when the id is known) is
    // answered with `why`.
    void refuse(std::optional<Json> id, std::string why);
    // Stops event delivery and aborts running fetches; later replies are dropped.
    void close();

private:
    ShellSession(App& app, Dispatcher& dispatcher, ShellServices& services, std::shared_ptr<Transport> transport);
    void handle(const std::string& text, const std::optional<Json>& frame_id);
    void handle_message(Json& message, const std::optional<Json>& frame_id);
    void reply(const Json& id, Result result);
    void start_fetch(const Json& id, const Json& message);

    App& m_app;
    Dispatcher& m_dispatcher;
    ShellServices& m_services;
    std::shared_ptr<Transport> m_transport;
    Strand m_intake;
    std::atomic<int> m_queued{0};  // messages handed to m_intake and not yet handled
    int m_subscription = 0;
    uint64_t m_page = 0;
    std::atomic<bool> m_closed{false};
    std::mutex m_fetch_lock;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> m_fetches;  // id -> abort flag
};

// The script that defines the shell object before any Page script runs: the boot object
// every shell builds the same way, then the shell client.
std::string shell_boot_script(AssetStore assets, const std::string& transport, const std::string& preview_base,
                              const std::string& token = {});

}  // namespace qv
