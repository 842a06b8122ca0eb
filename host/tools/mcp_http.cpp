// A server reached by URL (Streamable HTTP): every message is its own POST; the answer
// is one JSON object or an event stream that ends with it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/errors.h"
#include "bridge/json_parse.h"
#include "platform/http_client.h"
#include "tools/mcp_transport.h"

namespace qv::tools {
namespace {

std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool header_safe(const std::string& value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// Pulls the events of a text/event-stream body apart as it arrives; each `data` block
// is one message.
class EventStream {
public:
    template <class F>
    void feed(std::string_view chunk, F&& on_data) {
        m_buffer.append(chunk);
        for (auto nl = m_buffer.find('\n'); nl != std::string::npos; nl = m_buffer.find('\n')) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            if (line.ends_with('\r')) line.pop_back();
            if (line.empty()) {
                if (!m_data.empty()) on_data(m_data);
                m_data.clear();
            } else if (line.starts_with("data:")) {
                std::string_view v(line);
                v.remove_prefix(5);
                if (v.starts_with(' ')) v.remove_prefix(1);
                if (!m_data.empty()) m_data += '\n';
                m_data.append(v);
            }
        }
    }
    template <class F>
    void finish(F&& on_data) {
        if (!m_data.empty()) on_data(m_data);
    }
    size_t held() const { return m_buffer.size() + m_data.size(); }

private:
    std::string m_buffer, m_data;
};

struct Shared {
    std::mutex lock;
    std::string session_id, version;
    std::set<std::shared_ptr<std::atomic<bool>>> running;
    bool stopped = false;
};

Json failure_reply(const Json& id, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", message}}}};
}

void post(McpServerConfig config, std::map<std::string, std::string> secret_headers, Json message,
          McpClock::time_point deadline, std::shared_ptr<Shared> shared, McpInbound inbound, size_t max_bytes) {
    auto abort = std::make_shared<std::atomic<bool>>(false);
    Json id = message.contains("id") ? message["id"] : Json();
    HttpRequest request{.url = config.url, .method = "POST"};
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
    std::string method = message.value("method", std::string());
    {
        std::lock_guard guard(shared->lock);
        if (shared->stopped) return;
        shared->running.insert(abort);
        std::string version = shared->version;
        if (message.contains("params") && message["params"].is_object() && message["params"].contains("_meta"))
            version = message["params"]["_meta"].value("io.modelcontextprotocol/protocolVersion", version);
        if (!version.empty()) request.headers.emplace_back("MCP-Protocol-Version", version);
        if (!shared->session_id.empty()) request.headers.emplace_back("Mcp-Session-Id", shared->session_id);
    }
    if (!method.empty()) request.headers.emplace_back("Mcp-Method", method);
    if (method == "tools/call" || method == "prompts/get" || method == "resources/read") {
        const Json& p = message["params"];
        std::string name = p.is_object() ? p.value("name", p.value("uri", std::string())) : std::string();
        if (!name.empty() && header_safe(name)) request.headers.emplace_back("Mcp-Name", name);
    }
    for (const auto& [k, v] : config.headers) request.headers.emplace_back(k, v);
    for (const auto& [k, v] : secret_headers) request.headers.emplace_back(k, v);
    request.body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.has_body = true;

    // Ends the request at its deadline; woken early when it is over.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    std::thread([done, finished, abort, deadline] {
        std::unique_lock guard(done->first);
        if (!done->second.wait_until(guard, deadline, [&] { return *finished; })) abort->store(true);
    }).detach();

    HttpHead head;
    bool is_stream = false, answered = false, too_big = false;
    std::string body;
    size_t received = 0;
    EventStream events;
    auto deliver = [&](const std::string& text) {
        auto value = parse_json_bounded(text);
        if (!value || !value->is_object()) return;
        if (value->contains("id") && (value->contains("result") || value->contains("error"))) answered = true;
        inbound.message(std::move(*value));
    };
    std::string error;
    HttpStream stream{
        .on_head =
            [&](const HttpHead& h) {
                head = h;
                for (const auto& [k, v] : h.headers) {
                    auto key = lower(k);
                    if (key == "content-type") is_stream = lower(v).starts_with("text/event-stream");
                    if (key == "mcp-session-id") {
                        std::lock_guard guard(shared->lock);
                        shared->session_id = v;
                    }
                }
            },
        .on_chunk =
            [&](std::string_view chunk) {
                if (too_big) return;
                received += chunk.size();
                if (is_stream) {
                    events.feed(chunk, deliver);
                    too_big = events.held() > max_bytes;
                } else if (body.size() + chunk.size() > max_bytes) {
                    too_big = true;
                } else {
                    body.append(chunk);
                }
                if (too_big) abort->store(true);
            },
        .on_end = [] {},
        .on_error = [&](const std::string& e) { error = e; },
        .wait_for_room = [] {},
    };
    http_perform(request, stream, *abort);
    {
        std::lock_guard guard(done->first);
        *finished = true;
        done->second.notify_all();
    }
    {
        std::lock_guard guard(shared->lock);
        shared->running.erase(abort);
    }
    if (id.is_null()) return;  // a notification: nothing waits for its answer
    if (too_big) {
        // Counted up to the bound only: the rest was never fetched.
        if (inbound.oversized) inbound.oversized(received, "{\"id\":" + id.dump() + "}", "");
        return;
    }
    if (is_stream)
        events.finish(deliver);
    else if (!body.empty())
        deliver(body);
    if (answered) return;
    if (!error.empty()) {
        if (error != "aborted") inbound.message(failure_reply(id, "MCP 服务器连接失败: " + error));
        return;
    }
    inbound.message(failure_reply(id, "HTTP " + std::to_string(head.status) + " " + head.status_text));
}

class HttpTransport final : public McpTransport {
public:
    HttpTransport(McpServerConfig config, McpSecrets secrets, McpInbound inbound, McpTransportOptions options)
        : m_config(std::move(config)),
          m_secrets(std::move(secrets)),
          m_inbound(std::move(inbound)),
          m_options(options),
          m_shared(std::make_shared<Shared>()) {}
    ~HttpTransport() override { stop(); }

    std::expected<void, std::string> send(Json message, McpClock::time_point deadline) override {
        {
            std::lock_guard guard(m_shared->lock);
            if (m_shared->stopped) return std::unexpected(std::string("MCP 服务器已停止"));
        }
        try {
            std::thread(post, m_config, m_secrets.headers, std::move(message), deadline, m_shared, m_inbound,
                        m_options.max_message_bytes)
                .detach();
        } catch (const std::system_error& e) {
            return std::unexpected(os_error(e.code().value()));
        }
        return {};
    }

    void stop() override {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopped = true;
        for (const auto& a : m_shared->running) a->store(true);
    }

    void set_protocol_version(const std::string& version) override {
        std::lock_guard guard(m_shared->lock);
        m_shared->version = version;
    }

private:
    McpServerConfig m_config;
    McpSecrets m_secrets;
    McpInbound m_inbound;
    McpTransportOptions m_options;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

std::expected<std::unique_ptr<McpTransport>, std::string> start_http_transport(const McpServerConfig& config,
                                                                               const McpSecrets& secrets,
                                                                               McpInbound inbound,
                                                                               std::shared_ptr<LogTail>,
                                                                               McpTransportOptions options) {
    if (!config.url.starts_with("http://") && !config.url.starts_with("https://"))
        return std::unexpected("MCP 服务器地址无效: " + config.url);
    for (const auto& [k, v] : secrets.headers)
        if (!header_safe(v)) return std::unexpected("MCP 请求头含有无效字符: " + k);
    return std::make_unique<HttpTransport>(config, secrets, std::move(inbound), options);
}

}  // namespace qv::tools
