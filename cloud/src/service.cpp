/*
 * Builds and runs the HTTP service. create opens the database, reads the upstream settings, fills
 * the shared Context and installs the routes; bind then takes the port, and run or start serves on
 * it, so bind has to come before either. POST requests pass a check of their body size before they
 * reach the handlers, which work on the Context by reference. A second thread calls the relay's
 * sweep about once a second. stop, also called by the destructor, ends both, using a flag guarded
 * by m_stop_mutex.
 */
#include "service.h"

#include <cstdlib>
#include <fstream>

#include "crypto.h"
#include "task_queue.h"

namespace qvc {

namespace {

constexpr size_t kDefaultBodyMax = 64 << 10;

// Largest body each address accepts; checked against Content-Length before reading.
size_t body_limit(const std::string& path) {
    if (path == "/api/ai/chat") return 16 << 20;
    if (path == "/api/agent/plugins/submit") return 24 << 20;
    // 26,214,401 bytes, one above 25 MiB and still under the server-wide 26 MiB set in
    // install_routes.
    if (path == "/api/agent/relay/up") return (25 << 20) + 1;
    if (path == "/api/agent/relay/push") return 1 << 20;
    if (path == "/api/agent/avatar") return 600 << 10;
    return kDefaultBodyMax;
}

}  // namespace

namespace {

// The variable wins over the file, and a named variable that is unset or empty is an error instead
// of falling through to the file. Only the first line of the file counts.
std::expected<std::string, std::string> database_password(const DatabaseOptions& database) {
    if (!database.password_env.empty()) {
        const char* value = std::getenv(database.password_env.c_str());
        if (!value || !*value) return std::unexpected("environment variable " + database.password_env + " is empty");
        return std::string(value);
    }
    if (!database.password_file.empty()) {
        std::ifstream in(database.password_file, std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line)) return std::unexpected("cannot read " + database.password_file.string());
        // getline strips the LF but leaves the CR of a file with Windows line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    return std::string();  // libpq's own ways (a socket's peer check, ~/.pgpass) may still apply
}

}  // namespace

std::expected<std::unique_ptr<Db>, std::string> open_data(const std::filesystem::path& data_dir,
                                                          const DatabaseOptions& database) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return std::unexpected("cannot create " + data_dir.string() + ": " + ec.message());
    // Replaces the mode with owner-only access (0700), on a folder that already existed as well.
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ec);
    std::expected<std::unique_ptr<Db>, std::string> db;
    if (database.url.empty()) {
        db = open_sqlite(data_dir / "cloud.db");
    } else {
        auto password = database_password(database);
        if (!password) return std::unexpected(password.error());
        db = open_postgres(database.url, *password);
    }
    if (!db) return db;
    // Migration runs before the handle is given out, so callers never see an outdated schema.
    if (auto v = (*db)->migrate(); !v) return std::unexpected("database schema: " + v.error());
    return db;
}

std::expected<UpstreamConfig, std::string> load_upstream_config(const std::filesystem::path& data_dir,
                                                                const ServeOptions& options) {
    UpstreamConfig up;
    std::filesystem::path file = data_dir / "config.json";
    std::error_code ec;
    // A missing config.json is not an error: the defaults and the options then stand alone.
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        // With exceptions off, bad syntax yields a discarded value, tested next; wrong types
        // inside a valid object do throw and are caught below.
        Json j = Json::parse(in, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return std::unexpected("config.json is not a JSON object");
        try {
            if (j.contains("upstream")) {
                const Json& u = j["upstream"];
                up.base_url = u.value("url", "");
                up.default_model = u.value("default_model", "");
                if (u.contains("models"))
                    for (auto& [sel, model] : u["models"].items()) up.models[sel] = model.get<std::string>();
                if (u.contains("key"))
                    return std::unexpected("config.json must not hold the upstream key; use --upstream-key-env");
            }
            if (j.contains("prices"))
                for (auto& [sel, price] : j["prices"].items()) up.prices[sel] = price.get<int64_t>();
            up.default_price = j.value("default_price", up.default_price);
        } catch (const Json::exception& e) {
            return std::unexpected(std::string("config.json: ") + e.what());
        }
    }
    if (!options.upstream_url.empty()) up.base_url = options.upstream_url;
    if (!options.upstream_key_env.empty()) {
        const char* key = std::getenv(options.upstream_key_env.c_str());
        if (!key || !*key) return std::unexpected("environment variable " + options.upstream_key_env + " is empty");
        up.key = key;
    }
    return up;
}

std::expected<std::unique_ptr<Service>, std::string> Service::create(const ServeOptions& options, Clock clock) {
    // libsodium has to be initialised before anything else uses it, so this precedes every other
    // step.
    if (!crypto_init()) return std::unexpected("libsodium failed to start");
    auto db = open_data(options.data_dir, options.database);
    if (!db) return std::unexpected(db.error());
    auto upstream = load_upstream_config(options.data_dir, options);
    if (!upstream) return std::unexpected(upstream.error());

    std::unique_ptr<Service> svc(new Service());
    Context& ctx = svc->m_ctx;
    ctx.options = options;
    ctx.clock = clock;
    ctx.data_dir = options.data_dir;
    // From here the Context owns the database; the objects below take a reference to it, so it has
    // to be in place first.
    ctx.db = std::move(*db);
    ctx.accounts = std::make_unique<Accounts>(*ctx.db, clock);
    ctx.ledger = std::make_unique<Ledger>(*ctx.db, clock);
    // The held-poll limit works out as 32 for max_threads 64, and never drops below 4.
    RelayLimits limits;
    limits.max_sessions = static_cast<size_t>(options.max_relay_sessions);
    limits.sessions_per_client = static_cast<size_t>(options.max_relay_sessions_per_client);
    // Half the pool at most waits in long polls; the rest serves everything else.
    limits.max_held_polls = static_cast<size_t>(std::max(4, options.max_threads / 2));
    ctx.relay = std::make_unique<Relay>(*ctx.db, clock, limits, options.data_dir / "relay-files");
    ctx.devices = std::make_unique<DeviceLogins>(*ctx.db, clock);
    ctx.login_by_account = std::make_unique<FailureLimiter>(*ctx.db, clock, 5, 15 * 60 * 1000);
    ctx.login_by_address = std::make_unique<FailureLimiter>(*ctx.db, clock, 20, 15 * 60 * 1000);
    ctx.upstream = std::move(*upstream);
    // Every instance must accept the login forms the others handed out, so the first one to
    // start makes the secret and the rest read it.
    (void)ctx.db->exec(
        "INSERT INTO service_secrets (name, value) VALUES ('login_page', ?) ON CONFLICT (name) DO NOTHING",
        {random_token(32)});
    // Read back instead of using the token just made: on a conflict the insert does nothing and
    // the stored value is the one that counts. With no row stored, start-up fails here.
    auto secret = ctx.db->query("SELECT value FROM service_secrets WHERE name = 'login_page'");
    if (!secret || secret->empty()) return std::unexpected("cannot read the service secret");
    ctx.page_secret = secret->at(0).s(0);
    svc->install_routes();
    return svc;
}

void Service::install_routes() {
    httplib::Server& s = m_server;
    size_t max_threads = static_cast<size_t>(m_ctx.options.max_threads);
    // httplib calls this when it begins to listen and owns the pool it gets. Up to 256 connections
    // can wait beyond the busy workers.
    s.new_task_queue = [max_threads] { return new GrowingPool(max_threads, 256); };
    // Lies above the largest limit in body_limit, so that the per-address check decides for POST.
    s.set_payload_max_length(26 << 20);
    s.set_keep_alive_timeout(5);
    s.set_tcp_nodelay(true);  // small relay answers must not wait for the peer's delayed ACK
    s.set_read_timeout(15);
    s.set_write_timeout(30);
    ConnectionLimits connections;
    connections.deadlines.headers = m_ctx.options.header_deadline;
    connections.deadlines.body_base = m_ctx.options.body_deadline_base;
    connections.deadlines.body_min_bytes_per_s = m_ctx.options.body_min_bytes_per_s;
    connections.per_client = static_cast<size_t>(m_ctx.options.max_connections_per_client);
    connections.uncounted = m_ctx.options.trusted_proxies;
    m_server.set_connection_limits(std::move(connections));

    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;
        // Bodies are bounded before they are read: no length, no body.
        if (req.has_header("Transfer-Encoding")) {
            reply_error(res, 411, "需要 Content-Length");
            return httplib::Server::HandlerResponse::Handled;
        }
        size_t length = req.get_header_value<uint64_t>("Content-Length");
        // An avatar of 700,000 bytes, for example, exceeds 600 << 10 = 614,400 and gets a 413.
        if (length > body_limit(req.path)) {
            reply_error(res, 413, "请求体过大");
            // The refused body is still unread; on a kept-alive connection its bytes would be
            // parsed as the next request.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Json::exception derives from std::exception, so it has to be caught first to answer 400
    // instead of 500.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const Json::exception&) {
            reply_error(res, 400, "请求格式错误");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quvera-cloud: handler failed: %s\n", e.what());
            reply_error(res, 500, "服务器内部错误");
        } catch (...) {
            reply_error(res, 500, "服务器内部错误");
        }
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) reply_error(res, res.status, res.status == 404 ? "地址不存在" : "请求失败");
    });
    // Only the path is logged: query strings may carry relay keys.
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        if (res.status >= 500)
            std::fprintf(stderr, "quvera-cloud: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    add_account_routes(s, m_ctx);
    add_device_routes(s, m_ctx);
    add_chat_routes(s, m_ctx);
    add_usage_routes(s, m_ctx);
    add_plugin_routes(s, m_ctx);
    add_control_routes(s, m_ctx);
    add_update_routes(s, m_ctx);
    add_relay_routes(s, m_ctx);
    add_health_routes(s, m_ctx);
}

std::expected<int, std::string> Service::bind() {
    // Port 0 asks the system for a free port, and m_port keeps the one it gave, for base_url.
    if (m_ctx.options.port == 0) {
        m_port = m_server.bind_to_any_port(m_ctx.options.host);
        if (m_port <= 0) return std::unexpected("cannot listen on " + m_ctx.options.host);
    } else {
        if (!m_server.bind_to_port(m_ctx.options.host, m_ctx.options.port))
            return std::unexpected("cannot listen on " + m_ctx.options.host + ":" + std::to_string(m_ctx.options.port));
        m_port = m_ctx.options.port;
    }
    m_server.widen_backlog();
    return m_port;
}

void Service::run() {
    // The wait gives up the mutex, but sweep runs with it held, so stop cannot set m_stopping in
    // the middle of a sweep.
    m_sweeper = std::thread([this] {
        std::unique_lock lock(m_stop_mutex);
        while (!m_stop_cv.wait_for(lock, std::chrono::seconds(1), [&] { return m_stopping; })) m_ctx.relay->sweep();
    });
    m_server.listen_after_bind();
}

void Service::start() {
    // run blocks, so it gets its own thread; the loop below holds the caller back until the server
    // is running.
    m_thread = std::thread([this] { run(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Service::stop() {
    {
        // The block ends before the joins: the sweeper needs this mutex to leave its wait and
        // would otherwise deadlock with stop. A second call returns at the flag.
        std::lock_guard lock(m_stop_mutex);
        if (m_stopping) return;
        m_stopping = true;
    }
    m_stop_cv.notify_all();
    m_ctx.stopping = true;
    m_ctx.relay->close();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    if (m_sweeper.joinable()) m_sweeper.join();
}

// Destroying a joinable std::thread terminates the process, so the threads are joined here first.
Service::~Service() { stop(); }

}  // namespace qvc
