#pragma once
// Everything the route handlers share. Built once by the service and outlives the server.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accounts.h"
#include "client_address.h"
#include "clock.h"
#include "db.h"
#include "device_logins.h"
#include "http_util.h"
#include "ledger.h"
#include "options.h"
#include "rate_limit.h"
#include "relay.h"

namespace qvc {

struct UpstreamConfig {
    std::string base_url;                       // "" = no upstream: chat answers 503
    std::string key;                            // from the environment only
    std::map<std::string, std::string> models;  // model_sel -> upstream model id
    std::string default_model;
    std::map<std::string, int64_t> prices;  // model_sel -> points per 1000 tokens
    int64_t default_price = 2;
};

struct Context {
    ServeOptions options;
    Clock clock;
    std::filesystem::path data_dir;
    std::unique_ptr<Db> db;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<Ledger> ledger;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<DeviceLogins> devices;
    std::unique_ptr<FailureLimiter> login_by_account;
    std::unique_ptr<FailureLimiter> login_by_address;
    Gate chats{64};
    Gate uploads{8};
    // Logins to an account past its failure limit wait this long instead of being refused, so
    // a stranger's guesses cannot lock the owner out; the gate bounds the threads wrong guesses
    // hold while they wait.
    std::chrono::milliseconds limited_login_delay{1000};
    std::unique_ptr<Gate> delayed_logins = std::make_unique<Gate>(16);
    // Client events come from anyone, so what they may take on disk is bounded in bytes: per
    // installation (its own oldest give way) and in total (the oldest of all give way).
    int64_t event_bytes_per_installation = 256 << 10;
    int64_t event_bytes_total = 16 << 20;
    UpstreamConfig upstream;
    std::atomic<bool> stopping{false};  // set first thing on shutdown: health answers 503
    std::string page_secret;            // binds the login page's forms to its cookie; shared by all instances

    std::string client(const httplib::Request& req) const { return client_address(req, options.trusted_proxies); }
    bool over_https(const httplib::Request& req) const { return forwarded_https(req, options.trusted_proxies); }

    // The account of a valid bearer token, or nullopt.
    std::optional<User> api_user(const httplib::Request& req) {
        return accounts->user_for_token(bearer_token(req), TokenKind::Api);
    }
};

// Route tables, one per area.
void add_account_routes(httplib::Server& server, Context& ctx);
void add_device_routes(httplib::Server& server, Context& ctx);
void add_chat_routes(httplib::Server& server, Context& ctx);
void add_usage_routes(httplib::Server& server, Context& ctx);
void add_plugin_routes(httplib::Server& server, Context& ctx);
void add_control_routes(httplib::Server& server, Context& ctx);
void add_update_routes(httplib::Server& server, Context& ctx);
void add_relay_routes(httplib::Server& server, Context& ctx);
void add_health_routes(httplib::Server& server, Context& ctx);

}  // namespace qvc
