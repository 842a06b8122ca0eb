#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "bridge/json.h"
#include "relay/approvals.h"
#include "relay/inbox.h"
#include "relay/pairing.h"
#include "relay/server.h"

namespace qv {

class App;

namespace relay {

inline constexpr uint16_t kDefaultPort = 32100;

// The relay of this process: one server, one task inbox and one pairing key, alive
// until the process ends.
class Relay {
public:
    static Relay& process();

    // The mobile page served to phones; set before start().
    void set_mobile_page(std::string_view page) { m_page = page; }
    // Binds and serves; only the first call does anything. A port that is taken leaves
    // the relay absent and the rest of the program working.
    void start(App& app);
    // The Page listens for tasks from now on: hand it those that waited.
    void page_ready(App& app);
    // A new Page, or the listening one gone: tasks wait until the next one listens.
    void page_changed() { m_inbox.mark_unready(); }
    // Addresses, port and pairing key for the link phones open; `renew` draws a new key.
    Json lan_info(bool renew);
    // Permission requests shown to phones on the local network.
    ApprovalBoard& approvals() { return m_approvals; }

private:
    Relay();

    std::atomic<App*> m_app{nullptr};
    TaskInbox m_inbox;
    ApprovalBoard m_approvals;
    PairingKey m_pairing;
    std::string_view m_page;
    std::once_flag m_started;
    std::unique_ptr<RelayServer> m_server;
    std::atomic<uint16_t> m_port{kDefaultPort};
    std::atomic<bool> m_listening{false};
};

// The port phones connect to: QUVERA_RELAY_PORT when it holds a port number (0 = any
// free port, for tests), else the fixed default.
uint16_t configured_port();

}  // namespace relay

// Hands the relay its page and makes it start with the application's set-up steps.
void install_relay(App& app, std::string_view mobile_page);

}  // namespace qv
