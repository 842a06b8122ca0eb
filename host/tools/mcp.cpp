#include "tools/mcp.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "bridge/errors.h"
#include "bridge/json_parse.h"
#include "platform/process.h"
#include "platform/text_decode.h"
#include "shell/text.h"
#include "tools/line_channel.h"
#include "app/build_info.h"

namespace qv::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One response may be large (a long tool list), but not without bound.
constexpr size_t kMaxLineBytes = 64u << 20;
// Far enough to mean "no limit" without overflowing the clock.
constexpr uint64_t kMaxTimeoutSecs = 10'000'000;
constexpr const char* kInitTimeout = "MCP 初始化超时";
constexpr const char* kReplyTimeout = "MCP 响应超时";
constexpr const char* kServerEnded = "MCP 服务器已退出或输出无法读取，未返回响应";

// Reader thread: JSON-looking lines go to the call, everything else is dropped. It stops
// at end of output, a read error, a line that is not UTF-8, or when the call is gone.
void read_lines(platform::Fd fd, std::shared_ptr<LineChannel> channel) {
    std::string pending;
    char buf[8192];
    bool at_end = false, stop = false;
    auto offer = [&](std::string line) {
        if (line.ends_with('\r')) line.pop_back();
        if (!platform::is_utf8(line)) return false;
        if (text::trim_start(line).starts_with('{')) return channel->send(std::move(line));
        return true;
    };
    while (!stop) {
        if (!platform::wait_readable(fd, 200ms)) {
            stop = channel->receiver_gone();
            continue;
        }
        long n = platform::read_some(fd, buf, sizeof buf);
        if (n <= 0) {
            at_end = n == 0;
            break;
        }
        std::string_view chunk(buf, size_t(n));
        for (auto nl = chunk.find('\n'); nl != std::string_view::npos && !stop; nl = chunk.find('\n')) {
            pending.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            stop = !offer(std::move(pending));
            pending.clear();
        }
        pending.append(chunk);
        if (pending.size() > kMaxLineBytes) stop = true;
    }
    if (at_end && !pending.empty()) offer(std::move(pending));
    channel->close_sender();
}

Json message(std::optional<int> id, const std::string& method, std::optional<Json> params) {
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    if (id) m["id"] = *id;
    m["method"] = method;
    if (params) m["params"] = std::move(*params);
    return m;
}

// A server that stops reading cannot hold the call past its deadline: the write gives
// up then with the call's timeout text.
std::expected<void, std::string> write_message(const platform::Fd& in, const Json& m, Clock::time_point deadline,
                                               const char* timeout_text) {
    auto line = m.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    auto written = platform::write_all(in, line, deadline);
    if (written) return {};
    if (written.error().fault == platform::Fault::TimedOut) return std::unexpected(std::string(timeout_text));
    return std::unexpected(wire_error(written.error()));
}

// Waits for the response with integer id `id`; other lines are dropped.
Result wait_for(LineChannel& channel, int id, Clock::time_point deadline, const char* timeout_text) {
    for (;;) {
        if (Clock::now() >= deadline) return std::unexpected(std::string(timeout_text));
        std::string line;
        auto got = channel.receive(deadline, line);
        // A server that ended (crashed, or not a server at all) is not one that is slow.
        if (got == LineChannel::Got::Closed) return std::unexpected(std::string(kServerEnded));
        if (got != LineChannel::Got::Line) return std::unexpected(std::string(timeout_text));
        // A line nested too deeply for the Host is dropped like any other that is not a message.
        auto value = parse_json_bounded(line);
        if (!value || !value->is_object()) continue;
        auto it = value->find("id");
        if (it == value->end() || !it->is_number_integer()) continue;
        if (it->get<int64_t>() == id) return std::move(*value);
    }
}

// Ends the server however the call ends: the whole process group is killed and its
// ends of the pipes dropped; reaping happens off the call's thread.
class ServerGuard {
public:
    ServerGuard(platform::Process process, std::shared_ptr<LineChannel> channel)
        : m_process(std::move(process)), m_channel(std::move(channel)) {}
    ~ServerGuard() {
        m_channel->drop_receiver();
        m_process.kill_tree();
        m_in.reset();
        try {
            std::thread([p = std::move(m_process)]() mutable { p.wait(); }).detach();
        } catch (...) {
            m_process.wait();
        }
    }
    platform::Fd m_in;

private:
    platform::Process m_process;
    std::shared_ptr<LineChannel> m_channel;
};

}  // namespace

Result mcp_call(McpRequest request) {
    platform::SpawnOptions options{.program = request.command,
                                   .args = request.args,
                                   .env_add = request.env,
                                   .in = platform::Stream::Pipe,
                                   .out = platform::Stream::Pipe,
                                   .err = platform::Stream::Null};
    auto started = platform::spawn(options);
    if (!started) return std::unexpected("MCP 服务器启动失败: " + wire_error(started.error()));
    auto in = started->take_stdin();
    auto out = started->take_stdout();
    auto channel = std::make_shared<LineChannel>();
    ServerGuard server(std::move(*started), channel);
    if (!in) return std::unexpected(std::string("MCP 无 stdin"));
    if (!out) return std::unexpected(std::string("MCP 无 stdout"));
    server.m_in = std::move(in);
    try {
        std::thread(read_lines, std::move(out), channel).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(os_error(e.code().value()));
    }

    uint64_t secs = std::clamp<uint64_t>(request.timeout_secs.value_or(60), 5, kMaxTimeoutSecs);
    auto deadline = Clock::now() + std::chrono::seconds(secs);

    Json init_params = {{"protocolVersion", "2024-11-05"},
                        {"capabilities", Json::object()},
                        {"clientInfo", {{"name", "quvera-desktop"}, {"version", build_info().version}}}};
    auto initialize = message(1, "initialize", std::move(init_params));
    if (auto w = write_message(server.m_in, initialize, deadline, kInitTimeout); !w) return std::unexpected(w.error());
    if (auto r = wait_for(*channel, 1, deadline, kInitTimeout); !r) return r;
    (void)write_message(server.m_in, message(std::nullopt, "notifications/initialized", std::nullopt), deadline,
                        kReplyTimeout);
    auto call = message(2, request.method, std::move(request.params));
    if (auto w = write_message(server.m_in, call, deadline, kReplyTimeout); !w) return std::unexpected(w.error());
    return wait_for(*channel, 2, deadline, kReplyTimeout);
}

}  // namespace qv::tools
