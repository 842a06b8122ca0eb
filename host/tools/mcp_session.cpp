/*
 * Runs JSON-RPC exchanges with one server over a transport, with several threads able to wait at
 * once. open starts the transport and settles the protocol; request then files a Pending under a
 * fresh id, sends, and sleeps on m_changed until on_message stores the outcome, the session closes
 * or the deadline passes. The transport's callbacks bring in messages, oversized replies and the
 * end of the connection. m_lock guards the pending map, the close state, the roots and the agreed
 * protocol, and is released before anything is sent. Once set, m_closed stays set, so an ended
 * session is replaced, not reopened.
 */
#include "tools/mcp_session.h"

#include <regex>

namespace qv::tools {
namespace {

using namespace std::chrono_literals;

// How long a failed write waits for the server's exit to be seen (the exit watch looks about
// once a second, then reads what the server last printed).
constexpr auto kExitGrace = 3s;

// The id of an oversized reply, read from its first or last bytes.
std::optional<int64_t> id_in(const std::string& text) {
    static const std::regex id_pattern(R"re("id"\s*:\s*(-?\d+))re");
    std::smatch m;
    if (!std::regex_search(text, m, id_pattern)) return std::nullopt;
    try {
        return std::stoll(m[1].str());
    } catch (...) {
        return std::nullopt;
    }
}

// Rounds to the nearest MiB: adding half of one (1 << 19) before the shift turns 1,572,864 bytes
// into 2, and anything under half a MiB into 0.
std::string megabytes(size_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20); }

}  // namespace

McpSession::McpSession(std::shared_ptr<LogTail> log, std::vector<std::string> roots)
    : m_log(std::move(log)), m_roots(std::move(roots)) {}

McpSession::~McpSession() { stop(); }

std::expected<std::shared_ptr<McpSession>, std::string> McpSession::open(const McpServerConfig& config,
                                                                         const McpSecrets& secrets,
                                                                         std::vector<std::string> roots,
                                                                         std::shared_ptr<LogTail> log, Options options,
                                                                         McpClock::time_point deadline) {
    std::shared_ptr<McpSession> session(new McpSession(log, std::move(roots)));
    session->m_options = options;
    // The session owns the transport, which is handed these callbacks; strong pointers in them
    // could form a cycle that keeps both alive. Once the session is gone, lock() yields null and a
    // late callback does nothing.
    std::weak_ptr<McpSession> weak = session;
    McpInbound inbound{
        .message =
            [weak](Json m) {
                if (auto s = weak.lock()) s->on_message(std::move(m));
            },
        .oversized =
            [weak](size_t n, std::string head, std::string tail) {
                if (auto s = weak.lock()) s->on_oversized(n, head, tail);
            },
        .closed =
            [weak](std::string reason) {
                if (auto s = weak.lock()) s->on_closed(std::move(reason));
            },
    };
    bool http = !config.url.empty();
    auto transport = http ? start_http_transport(config, secrets, inbound, log, options.transport)
                          : start_stdio_transport(config, secrets, inbound, log, options.transport);
    if (!transport) return std::unexpected(transport.error());
    session->m_transport = std::move(*transport);
    if (auto agreed = session->negotiate(http, deadline); !agreed) {
        session->stop();
        return std::unexpected(agreed.error());
    }
    return session;
}

// Asks with the discovery request first: a server of the current revision answers it;
// any other error, or silence, marks a server of the handshake era.
std::expected<void, std::string> McpSession::negotiate(bool http, McpClock::time_point deadline) {
    mcp::Offer offer;
    {
        std::lock_guard guard(m_lock);
        offer = offer_locked();
    }
    // The probe gets only part of the time, 3 s by default, so a silent server still leaves room
    // for the handshake: of 20 s, about 17 remain.
    auto probe_deadline = std::min(deadline, McpClock::now() + m_options.probe_timeout);
    auto probe = request("server/discover", mcp::with_meta(Json::object(), offer), probe_deadline);
    // A failed probe is final only if the session has closed; a timeout with the server still up
    // falls through to initialize.
    if (!probe && !alive()) return std::unexpected(probe.error());
    if (probe) {
        std::string error;
        auto outcome = mcp::classify_probe(*probe, error);
        if (!outcome) return std::unexpected(error);
        if (outcome->era == mcp::Era::Modern) {
            std::lock_guard guard(m_lock);
            m_era = mcp::Era::Modern;
            m_version = outcome->version;
            m_server_info = outcome->server_info;
            m_transport->set_protocol_version(m_version);
            return {};
        }
    }
    if (McpClock::now() >= deadline) return std::unexpected(std::string("MCP 初始化超时"));
    auto init = request("initialize", mcp::initialize_params(offer), deadline);
    // Compares with the exact text exchange returns on a timeout, so the two strings must change
    // together.
    if (!init) return std::unexpected(init.error() == "MCP 响应超时" ? "MCP 初始化超时" : init.error());
    if (init->contains("error")) {
        const Json& e = (*init)["error"];
        return std::unexpected("MCP 初始化失败: " + (e.is_object() ? e.value("message", e.dump()) : e.dump()));
    }
    const Json& result = (*init)["result"];
    std::string version = result.is_object() ? result.value("protocolVersion", std::string()) : std::string();
    if (!mcp::is_legacy_version(version)) return std::unexpected("MCP 协议版本不兼容: " + version);
    {
        std::lock_guard guard(m_lock);
        m_version = version;
        m_server_info = result.value("serverInfo", Json::object());
    }
    // Versions before 2025-06-18 predate the version header; a server of those may refuse it.
    if (http && version >= "2025-06-18") m_transport->set_protocol_version(version);
    (void)m_transport->send(mcp::notification("notifications/initialized"), deadline);
    return {};
}

// Registers the call before anything is sent, so that even an immediate reply finds its Pending. A
// session already closed fails at once with its close reason.
McpResult McpSession::request(const std::string& method, Json params, McpClock::time_point deadline) {
    int64_t id;
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return std::unexpected(m_close_reason);
        id = m_next_id++;
        auto now = McpClock::now();
        pending->deadline = deadline;
        pending->span = deadline > now ? deadline - now : McpClock::duration{};
        // Ceiling for extensions by progress: a call given 60 s at time 0 that reports at 50 s may
        // wait until 110 s, but no series of reports takes it past 240 s.
        pending->latest = now + 4 * pending->span;
        m_pending[id] = pending;
        if (m_era == mcp::Era::Modern && method != "server/discover") {
            params = mcp::with_meta(std::move(params), offer_locked());
        } else if (method == "tools/call" && params.is_object()) {
            // By default the request id doubles as progress token, which lets on_message look up
            // the call by the token alone; a token already present is kept.
            auto& meta = params["_meta"];
            if (!meta.is_object()) meta = Json::object();
            if (!meta.contains("progressToken")) meta["progressToken"] = id;
        }
    }
    auto message = mcp::request(id, method, std::move(params));
    return exchange(message, id, deadline);
}

McpResult McpSession::exchange(const Json& message, int64_t id, McpClock::time_point deadline) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard guard(m_lock);
        pending = m_pending[id];
    }
    auto forget = [&] {
        std::lock_guard guard(m_lock);
        m_pending.erase(id);
    };
    if (auto sent = m_transport->send(message, deadline); !sent) {
        forget();
        // A server that has stopped reading is usually about to exit, and its exit (with the
        // last thing it printed) says why; a broken pipe does not. The exit is reported when it
        // follows within a moment.
        std::unique_lock guard(m_lock);
        if (m_changed.wait_until(guard, std::min(deadline, McpClock::now() + kExitGrace), [&] { return m_closed; }))
            return std::unexpected(m_close_reason);
        return std::unexpected(sent.error());
    }
    std::unique_lock guard(m_lock);
    bool done = false;
    for (;;) {
        // Progress moves pending->deadline without a notify, so the wait wakes at the old time and
        // compares. If the deadline has moved from 60 s to 110 s, it waits again until 110 s; if
        // not, the call has timed out.
        auto until = pending->deadline;
        done = m_changed.wait_until(guard, until, [&] { return pending->outcome.has_value() || m_closed; });
        if (done || pending->deadline <= until) break;  // no progress came meanwhile
    }
    m_pending.erase(id);
    // The outcome is checked before the close, so a reply that arrived just ahead of the server's
    // exit is still returned.
    if (pending->outcome) return std::move(*pending->outcome);
    if (!done) {
        guard.unlock();
        // The server may stop work on it; its late answer is dropped either way.
        (void)m_transport->send(mcp::notification("notifications/cancelled", {{"requestId", id}}),
                                McpClock::now() + 1s);
        return std::unexpected(std::string("MCP 响应超时"));
    }
    return std::unexpected(m_close_reason);
}

void McpSession::on_message(Json message) {
    auto id = message.find("id");
    bool has_method = message.contains("method");
    // An id without a method is a reply; an id with a method is a request from the server, and a
    // method alone is a notification.
    if (id != message.end() && !has_method) {
        if (!id->is_number_integer()) return;
        std::lock_guard guard(m_lock);
        auto it = m_pending.find(id->get<int64_t>());
        if (it == m_pending.end() || it->second->outcome) return;
        it->second->outcome = std::move(message);
        m_changed.notify_all();
        return;
    }
    auto method = message.value("method", std::string());
    if (id != message.end() && method == "elicitation/create" && m_options.elicit) {
        // The user may answer much later, so the callback holds only a weak pointer and its own
        // copy of the id; if the session has gone by then, the answer is dropped.
        std::weak_ptr<McpSession> weak = weak_from_this();
        Json request_id = *id;
        m_options.elicit(message.value("params", Json::object()), [weak, request_id](Json result) {
            if (auto s = weak.lock())
                (void)s->m_transport->send(mcp::response(request_id, std::move(result)), McpClock::now() + 5s);
        });
        return;
    }
    if (id != message.end()) {  // the server asks something of the client
        std::vector<std::string> roots;
        {
            std::lock_guard guard(m_lock);
            roots = m_roots;
        }
        // Bounded: a server that stops reading cannot hold its own output reader for long.
        (void)m_transport->send(mcp::answer_server_request(message, roots), McpClock::now() + 5s);
        return;
    }
    if (method == "notifications/tools/list_changed") {
        // Only counts the notice; McpSessions compares this count with the one its stored tool
        // list was read at.
        ++m_tools_epoch;
    } else if (method == "notifications/progress") {
        const Json& p = message["params"];
        auto token = p.is_object() ? p.find("progressToken") : p.end();
        if (p.is_object() && token != p.end() && token->is_number_integer()) {
            std::lock_guard guard(m_lock);
            auto it = m_pending.find(token->get<int64_t>());
            if (it != m_pending.end())
                it->second->deadline = std::min(it->second->latest, McpClock::now() + it->second->span);
        }
    } else if (method == "notifications/message") {
        const Json& p = message["params"];
        if (p.is_object()) {
            const Json& data = p.contains("data") ? p["data"] : Json();
            m_log->add("[" + p.value("level", std::string("info")) + "] " +
                       (data.is_string() ? data.get<std::string>() : data.dump()));
        }
    }
}

// Fails the call whose reply was too large and leaves the session open, so the waiter gets an
// error without sitting out its deadline. The tail is searched for the id first, then the head.
void McpSession::on_oversized(size_t bytes, const std::string& head, const std::string& tail) {
    auto error = "MCP 响应过大（" + megabytes(bytes) + " MB）";
    auto id = id_in(tail);
    if (!id) id = id_in(head);
    std::lock_guard guard(m_lock);
    for (auto& [pid, pending] : m_pending) {
        // Without a readable id it may be any of the answers awaited: none of them can be trusted.
        if ((id && pid != *id) || pending->outcome) continue;
        pending->outcome = std::unexpected(error);
    }
    m_changed.notify_all();
}

void McpSession::on_closed(std::string reason) {
    auto last = m_log->last(1);
    std::lock_guard guard(m_lock);
    // The first reason stands: after stop has set its own, the transport's close report changes
    // nothing.
    if (m_closed) return;
    m_closed = true;
    m_close_reason = "MCP 服务器" + reason + (last.empty() ? "" : "：" + last.back());
    m_changed.notify_all();
}

bool McpSession::alive() {
    std::lock_guard guard(m_lock);
    return !m_closed;
}

std::string McpSession::close_reason() {
    std::lock_guard guard(m_lock);
    return m_close_reason;
}

// Marks the session closed first, so waiting calls wake with the reason, then stops the transport
// without m_lock, which a callback arriving meanwhile needs. It may run more than once, as the
// destructor calls it again after an explicit stop.
void McpSession::stop() {
    {
        std::lock_guard guard(m_lock);
        if (!m_closed) {
            m_closed = true;
            m_close_reason = "MCP 服务器已停止";
        }
        m_changed.notify_all();
    }
    // Null when open could not start a transport and the destructor runs.
    if (m_transport) m_transport->stop();
}

void McpSession::set_roots(std::vector<std::string> roots) {
    bool changed;
    mcp::Era era;
    {
        std::lock_guard guard(m_lock);
        // A list that was empty sends no notice, since offer_locked declares roots only when there
        // are some. Modern servers get none either: request attaches the current offer to each
        // call.
        changed = roots != m_roots && !m_roots.empty();
        m_roots = std::move(roots);
        era = m_era;
    }
    if (changed && era == mcp::Era::Legacy)
        (void)m_transport->send(mcp::notification("notifications/roots/list_changed"), McpClock::now() + 2s);
}

Json McpSession::describe() {
    std::lock_guard guard(m_lock);
    Json out = {{"era", m_era == mcp::Era::Modern ? "modern" : "legacy"},
                {"protocol_version", m_version},
                {"server_info", m_server_info}};
    if (auto pid = m_transport ? m_transport->pid() : std::nullopt) out["pid"] = *pid;
    return out;
}

}  // namespace qv::tools
