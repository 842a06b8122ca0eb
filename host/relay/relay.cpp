/*
 * Connects phones on the local network with the application. Requests reach the server and go to
 * the routes, which share the inbox, approval board and pairing key; the inbox and board pass
 * tasks and decisions on as application events. install_relay() sets the mobile page before
 * start() can run, and page changes make tasks wait until page_ready().
 */
#include "relay/relay.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "relay/lan_address.h"
#include "relay/routes.h"

namespace qv {
namespace relay {

Relay& Relay::process() {
    // Never destroyed: connection threads may still run while the process ends.
    static Relay* relay = new Relay();
    return *relay;
}

// Until an App is stored, both callbacks drop what they are given.
Relay::Relay()
    : m_inbox([this](const std::string& body) {
          if (App* app = m_app.load()) app->emit("remote-task", Json(body));
      }),
      m_approvals([this](const std::string& id, std::string_view decision) {
          if (App* app = m_app.load()) app->emit("remote-approval", Json{{"id", id}, {"decision", decision}});
      }) {}

uint16_t configured_port() {
    const char* text = std::getenv("QUVERA_RELAY_PORT");
    if (!text || !*text) return kDefaultPort;
    std::string_view v(text);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    // The whole text has to be a number, so "80x" falls back to the default. So does 70000, which
    // the cast would otherwise wrap to 4464.
    if (ec != std::errc() || end != v.data() + v.size() || port > 65535) return kDefaultPort;
    return uint16_t(port);
}

void Relay::start(App& app) {
    std::call_once(m_started, [&] {
        App* none = nullptr;
        m_app.compare_exchange_strong(none, &app);
        ServerOptions options{.port = configured_port()};
        m_port = options.port;
        auto routes = std::make_shared<Routes>(m_inbox, m_approvals, m_pairing, m_page);
        auto server = RelayServer::start(options, [routes](const RequestHead& head, std::string body) {
            return routes->answer(head, std::move(body));
        });
        // Returning normally still uses up the once-flag, so a failed start is not tried again.
        if (!server) return;
        m_server = std::move(*server);
        m_port = m_server->port();
        m_listening = true;
    });
}

void Relay::page_ready(App& app) {
    App* none = nullptr;
    // Has to come before mark_ready(), which hands on the waiting tasks at once and would lose
    // them without an App.
    m_app.compare_exchange_strong(none, &app);
    m_inbox.mark_ready();
    m_approvals.close_all();
}

Json Relay::lan_info(bool renew) {
    std::string key = renew ? m_pairing.renew() : m_pairing.current();
    Json addresses = Json::array();
    for (auto& a : lan_addresses()) addresses.push_back(a);
    return Json{{"listening", m_listening.load()}, {"port", m_port.load()}, {"addresses", addresses}, {"key", key}};
}

}  // namespace relay

void install_relay(App& app, std::string_view mobile_page) {
    relay::Relay::process().set_mobile_page(mobile_page);
    app.on_page_change([] { relay::Relay::process().page_changed(); });
    app.add_setup_step([](App& a) { relay::Relay::process().start(a); });
}

}  // namespace qv
