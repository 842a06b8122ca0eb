#pragma once
// The running service: opens the data folder, builds the shared context and the HTTP
// server with every route, and runs it until stopped.
#include <httplib.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "clock.h"
#include "cloud_server.h"
#include "context.h"
#include "options.h"

namespace qvc {

class Service {
public:
    // upstream_key overrides the variable named by the options (tests pass it directly).
    static std::expected<std::unique_ptr<Service>, std::string> create(const ServeOptions& options, Clock clock);
    ~Service();

    // Binds the listening socket; answers the port.
    std::expected<int, std::string> bind();
    void run();    // serves until stop()
    void start();  // serves on a background thread
    void stop();

    Context& context() { return m_ctx; }
    std::string base_url() const { return "http://" + m_ctx.options.host + ":" + std::to_string(m_port); }

private:
    Service() = default;
    void install_routes();

    Context m_ctx;
    CloudHttpServer m_server;
    int m_port = 0;
    std::thread m_thread, m_sweeper;
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_stopping = false;
};

// Reads <data>/config.json (upstream models and prices) into the upstream settings.
std::expected<UpstreamConfig, std::string> load_upstream_config(const std::filesystem::path& data_dir,
                                                                const ServeOptions& options);
// Opens the data folder and the database (SQLite in the folder, or the PostgreSQL server the
// options name) for the service or an operator command, bringing its schema up to date.
std::expected<std::unique_ptr<Db>, std::string> open_data(const std::filesystem::path& data_dir,
                                                          const DatabaseOptions& database);

}  // namespace qvc
