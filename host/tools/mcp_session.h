#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "tools/mcp_protocol.h"
#include "tools/mcp_transport.h"

namespace qv::tools {

using McpResult = std::expected<Json, std::string>;

// One client session with one server, kept open across calls. Requests are told apart
// by their JSON-RPC id, so calls from several workers run over it at the same time, each
// with its own deadline.
class McpSession : public std::enable_shared_from_this<McpSession> {
public:
    // A question a server asks the user; `answer` is called once with the result to send back.
    using Elicit = std::function<void(const Json& params, std::function<void(Json result)> answer)>;
    struct Options {
        McpTransportOptions transport;
        std::chrono::milliseconds probe_timeout{3000};
        Elicit elicit;  // none: the capability is not declared
    };

    // Starts the transport and agrees on the protocol with the server before `deadline`.
    static std::expected<std::shared_ptr<McpSession>, std::string> open(const McpServerConfig& config,
                                                                        const McpSecrets& secrets,
                                                                        std::vector<std::string> roots,
                                                                        std::shared_ptr<LogTail> log, Options options,
                                                                        McpClock::time_point deadline);
    ~McpSession();

    // The server's JSON-RPC response (an error answer included); failures of the exchange are errors.
    McpResult request(const std::string& method, Json params, McpClock::time_point deadline);
    bool alive();
    std::string close_reason();
    void stop();
    void set_roots(std::vector<std::string> roots);
    // Era, version, the server's name, the process id.
    Json describe();
    // Raised by the server's notice that its tools changed.
    uint64_t tools_epoch() const { return m_tools_epoch.load(); }

private:
    struct Pending {
        std::optional<McpResult> outcome;
        // A server that reports progress keeps its call alive: each report moves the deadline
        // on by the call's own time limit, never past four times that limit from its start.
        McpClock::time_point deadline, latest;
        McpClock::duration span{};
    };
    McpSession(std::shared_ptr<LogTail> log, std::vector<std::string> roots);
    McpResult exchange(const Json& message, int64_t id, McpClock::time_point deadline);
    void on_message(Json message);
    void on_oversized(size_t bytes, const std::string& head, const std::string& tail);
    void on_closed(std::string reason);
    std::expected<void, std::string> negotiate(bool http, McpClock::time_point deadline);

    std::unique_ptr<McpTransport> m_transport;
    std::shared_ptr<LogTail> m_log;
    Options m_options;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int64_t, std::shared_ptr<Pending>> m_pending;
    int64_t m_next_id = 1;
    bool m_closed = false;
    std::string m_close_reason;
    std::vector<std::string> m_roots;
    mcp::Era m_era = mcp::Era::Legacy;
    std::string m_version;
    Json m_server_info = Json::object();
    std::atomic<uint64_t> m_tools_epoch{0};

    mcp::Offer offer_locked() const { return {.roots = !m_roots.empty(), .elicitation = bool(m_options.elicit)}; }
};

}  // namespace qv::tools
