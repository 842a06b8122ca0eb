// A server program over its standard streams: one line of JSON per message.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/errors.h"
#include "bridge/json_parse.h"
#include "platform/process.h"
#include "platform/text_decode.h"
#include "shell/text.h"
#include "tools/mcp_transport.h"

namespace qv::tools {
namespace {

using namespace std::chrono_literals;

// How much of an oversized line is kept from each end.
constexpr size_t kEdgeBytes = 256;

// What the transport, its readers and its waiter share; the last of them to end frees it.
struct Child {
    explicit Child(platform::Process p) : process(std::move(p)) {}
    std::mutex lock;
    std::condition_variable changed;
    platform::Process process;
    // Written and reset only under the transport's write lock once the transport is in use; lock
    // guards the flags below.
    platform::Fd in;
    // exited tells stop() that watch_exit has taken over ending the process tree, output_done that
    // read_output has delivered its last message, and closed_sent keeps the closed callback to a
    // single run.
    bool exited = false, output_done = false, closed_sent = false;
    int exit_code = 0;
};

// The flag is set under the lock but the callback runs outside it, since a callback that calls
// stop() would otherwise wait for a lock its own thread holds.
void fire_closed(Child& child, const McpInbound& inbound, std::string reason) {
    {
        std::lock_guard guard(child.lock);
        if (child.closed_sent) return;
        child.closed_sent = true;
    }
    if (inbound.closed) inbound.closed(std::move(reason));
}

// Splits the output into lines; each JSON object goes to the session. A line past the
// bound is not kept: it is counted to its end and reported by its size and its edges.
void read_output(platform::Fd fd, std::shared_ptr<Child> child, McpInbound inbound, size_t max_bytes) {
    // pending carries an unfinished line from one read to the next. While a line is passed over it
    // holds only the head, and tail the latest kEdgeBytes.
    std::string pending, tail;
    size_t skipped = 0;  // > 0 while an oversized line is being passed over
    char buf[8192];
    // Banners, broken JSON and invalid UTF-8 are dropped without a word, so a server that prints
    // other things to its output does not end the session.
    auto offer = [&](std::string& line) {
        if (line.ends_with('\r')) line.pop_back();
        if (!text::trim_start(line).starts_with('{') || !platform::is_utf8(line)) return;
        auto value = parse_json_bounded(line);
        if (value && value->is_object()) inbound.message(std::move(*value));
    };
    for (;;) {
        long n = platform::read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::string_view chunk(buf, size_t(n));
        while (!chunk.empty()) {
            auto nl = chunk.find('\n');
            auto part = chunk.substr(0, nl);
            if (skipped > 0) {
                skipped += part.size();
                tail.append(part);
                if (tail.size() > kEdgeBytes) tail.erase(0, tail.size() - kEdgeBytes);
            } else {
                pending.append(part);
                // The tail has to be copied before pending is cut to the head. max_bytes must not
                // be below kEdgeBytes, or the subtraction would wrap. For a 3 MiB line with a 1
                // MiB bound, skipped starts just above 1 MiB and grows to the full 3 MiB.
                if (pending.size() > max_bytes) {
                    skipped = pending.size();
                    tail = pending.substr(pending.size() - kEdgeBytes);
                    pending.resize(kEdgeBytes);  // the head stays
                }
            }
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            if (skipped > 0) {
                if (inbound.oversized) inbound.oversized(skipped, pending, tail);
                skipped = 0;
                tail.clear();
            } else {
                offer(pending);
            }
            pending.clear();
        }
    }
    // A last line without a line break still counts; an oversized one cut short by the end is not
    // reported.
    if (skipped == 0 && !pending.empty()) offer(pending);
    std::lock_guard guard(child->lock);
    // Set after the last message was handed over, so watch_exit can report the end behind it.
    child->output_done = true;
    child->changed.notify_all();
}

// Turns the error output into log lines. Nothing waits for this reader, unlike read_output.
void read_errors(platform::Fd fd, std::shared_ptr<LogTail> log) {
    std::string pending;
    char buf[4096];
    for (;;) {
        long n = platform::read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            auto line = pending.substr(0, nl);
            if (line.ends_with('\r')) line.pop_back();
            // Text that is not UTF-8 is taken to be in the console's encoding.
            log->add(platform::is_utf8(line) ? line : platform::decode_console_line(line));
            pending.erase(0, nl + 1);
        }
        // A server that writes without line breaks cannot grow this without bound.
        if (pending.size() > 64 * 1024) {
            log->add(pending.substr(0, 2000));
            pending.clear();
        }
    }
    if (!pending.empty()) log->add(pending);
}

// Watches for the end of the process; the last output it wrote is read first.
void watch_exit(std::shared_ptr<Child> child, McpInbound inbound) {
    for (;;) {
        {
            std::lock_guard guard(child->lock);
            if (child->process.has_exited()) {
                child->exited = true;
                child->exit_code = child->process.wait();
                break;
            }
        }
        // Waits without the lock, so stop() can get in between two checks.
        child->process.wait_for_exit_signal(1000ms);
    }
    int code;
    {
        std::unique_lock guard(child->lock);
        // What it left behind would hold the output open (and live on): ended first.
        child->process.kill_tree();
        // Waiting releases the lock, which read_output needs to set the flag. The limit of 1 s
        // covers output that is still held open.
        child->changed.wait_for(guard, 1000ms, [&] { return child->output_done; });
        code = child->exit_code;
    }
    fire_closed(*child, inbound, "进程已退出（退出码 " + std::to_string(code) + "）");
}

class StdioTransport final : public McpTransport {
public:
    explicit StdioTransport(std::shared_ptr<Child> child) : m_child(std::move(child)) {}
    ~StdioTransport() override { stop(); }

    std::expected<void, std::string> send(Json message, McpClock::time_point deadline) override {
        // No indentation and escaped line breaks keep a message on one line, as the framing
        // demands. Invalid UTF-8 is replaced, where dump would throw by default.
        auto line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        // One writer at a time, so two calls' lines never interleave.
        std::lock_guard guard(m_write_lock);
        if (!m_child->in) return std::unexpected(std::string("MCP 服务器已停止"));
        auto written = platform::write_all(m_child->in, line, deadline);
        if (written) return {};
        if (written.error().fault == platform::Fault::TimedOut) return std::unexpected(std::string("MCP 响应超时"));
        return std::unexpected(wire_error(written.error()));
    }

    // Takes the write lock first, so the pipe is not closed under a send in progress; stop() waits
    // for that send to return. After this, send reports a stopped server.
    void stop() override {
        std::lock_guard write(m_write_lock);
        std::lock_guard guard(m_child->lock);
        if (!m_child->exited) m_child->process.kill_tree();
        m_child->in.reset();
    }

    std::optional<uint32_t> pid() const override { return m_child->process.pid(); }

private:
    std::shared_ptr<Child> m_child;
    std::mutex m_write_lock;
};

}  // namespace

std::expected<std::unique_ptr<McpTransport>, std::string> start_stdio_transport(const McpServerConfig& config,
                                                                                const McpSecrets& secrets,
                                                                                McpInbound inbound,
                                                                                std::shared_ptr<LogTail> log,
                                                                                McpTransportOptions options) {
    auto env = config.env;
    // A secret wins over a plain variable of the same name.
    for (const auto& [name, value] : secrets.env) env[name] = value;
    platform::SpawnOptions spawn{.program = config.command,
                                 .args = config.args,
                                 .env_add = env,
                                 .in = platform::Stream::Pipe,
                                 .out = platform::Stream::Pipe,
                                 .err = platform::Stream::Pipe};
    auto started = platform::spawn(spawn);
    if (!started) return std::unexpected("MCP 服务器启动失败: " + wire_error(started.error()));
    auto in = started->take_stdin();
    auto out = started->take_stdout();
    auto err = started->take_stderr();
    auto child = std::make_shared<Child>(std::move(*started));
    child->in = std::move(in);
    // Built before the checks below, so that each early return destroys it and its destructor ends
    // the process already started.
    auto transport = std::make_unique<StdioTransport>(child);
    if (!child->in) return std::unexpected(std::string("MCP 无 stdin"));
    if (!out) return std::unexpected(std::string("MCP 无 stdout"));
    try {
        // The threads are detached and own copies of child and inbound. They may outlive the
        // transport, so the callbacks must stay valid after it is gone.
        std::thread(read_output, std::move(out), child, inbound, options.max_message_bytes).detach();
        if (err) std::thread(read_errors, std::move(err), log).detach();
        std::thread(watch_exit, child, inbound).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(os_error(e.code().value()));
    }
    return transport;
}

}  // namespace qv::tools
