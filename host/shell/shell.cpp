#include "shell/shell.h"

#include <thread>

#include "app/app.h"
#include "bridge/errors.h"
#include "bridge/json.h"
#include "platform/started_trees.h"
#include "platform/text_decode.h"
#include "shell/child.h"
#include "shell/launch.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line longer than this (a program writing without line ends) is handed on in pieces,
// so one process cannot grow the Host's memory without bound.
constexpr size_t kMaxLineBytes = 1u << 20;

void emit_output(App& app, uint32_t shell_id, const char* stream, std::string text) {
    Json payload = Json::object();
    payload["shellId"] = shell_id;
    payload["stream"] = stream;
    payload["text"] = std::move(text);
    app.emit("shell://output", payload);
}

void emit_line(App& app, uint32_t shell_id, const char* stream, std::string_view bytes) {
    auto text = platform::decode_console_line(bytes);
    // The split is at '\n', so a Windows line end leaves one '\r' to drop.
    if (text.ends_with('\r')) text.pop_back();
    emit_output(app, shell_id, stream, std::move(text));
}

// Where a too-long line can be cut without splitting a UTF-8 sequence.
size_t cut_point(std::string_view s) {
    // Steps back over up to three continuation bytes and then their lead byte. A piece ending in
    // E4 BD is cut before E4, and both bytes wait for the rest. A complete character at the end is
    // held back too, which only moves it to the next piece. If nothing would remain, the whole
    // string is taken, so the caller always makes progress.
    size_t at = s.size();
    for (size_t back = 0; back < 3 && at > 0 && (uint8_t(s[at - 1]) & 0xC0) == 0x80; ++back) --at;
    if (at > 0 && uint8_t(s[at - 1]) >= 0xC0) --at;
    return at == 0 ? s.size() : at;
}

// Reads one pipe until it ends or fails. `pending` holds the unfinished line between reads; a line
// that lies within one chunk is sent without being copied there.
void pump(App& app, std::shared_ptr<ChildProcess> child, platform::Fd fd, uint32_t shell_id, const char* stream) {
    std::string pending;
    char buf[8192];
    for (;;) {
        long n = platform::read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::string_view chunk(buf, size_t(n));
        for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
            if (pending.empty()) {
                emit_line(app, shell_id, stream, chunk.substr(0, nl));
            } else {
                pending.append(chunk.substr(0, nl));
                emit_line(app, shell_id, stream, pending);
                pending.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
        pending.append(chunk);
        if (pending.size() >= kMaxLineBytes) {
            size_t at = cut_point(pending);
            emit_line(app, shell_id, stream, std::string_view(pending).substr(0, at));
            pending.erase(0, at);
        }
    }
    // A last line without a line end is still reported.
    if (!pending.empty()) emit_line(app, shell_id, stream, pending);
    fd.reset();
    {
        // Lowered under the lock, so the waiter cannot miss the change between testing the count
        // and going to sleep.
        std::lock_guard guard(child->pumps_lock);
        --child->pumps_running;
    }
    child->pumps_done.notify_all();
}

// Gives the child `grace` to end by itself, then ends its whole process group.
void kill_process_tree(ChildProcess& child, std::chrono::milliseconds grace) {
    // Looks about every 30ms, so a process that ends early does not cost the full grace. This can
    // block for all of it and then for wait(), so callers run it on a background thread.
    auto deadline = Clock::now() + grace;
    for (;;) {
        if (child.process.has_exited()) return;
        auto left = deadline - Clock::now();
        if (left <= 0ms) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, 30ms));
    }
    child.process.kill_tree();
    child.process.wait();
}

// Takes the child out of the registry if it is still the one registered under its pid.
std::shared_ptr<ChildProcess> take_child(ShellState& state, uint32_t pid, const ChildProcess* expected) {
    std::lock_guard guard(state.children_lock);
    auto it = state.children.find(pid);
    // `expected` matters because the system can reuse a pid: the entry may by now belong to a
    // newer child, which must stay. With nullptr any child under the pid is taken.
    if (it == state.children.end() || (expected && it->second.get() != expected)) return nullptr;
    auto child = std::move(it->second);
    state.children.erase(it);
    return child;
}

constexpr const char* kKilledText = "killed: 已终止进程树";

void waiter(App& app, std::shared_ptr<ChildProcess> child, uint32_t pid, uint32_t shell_id,
            std::chrono::milliseconds time_limit) {
    auto& state = app.shell();
    auto deadline = Clock::now() + time_limit;
    const char* exit_text = "done";
    bool taken_by_kill = false;
    for (;;) {
        bool present = false, ended = false;
        {
            std::lock_guard guard(state.children_lock);
            auto it = state.children.find(pid);
            present = it != state.children.end() && it->second == child;
            if (present) ended = child->process.has_exited();
        }
        if (!present) {
            taken_by_kill = true;
            break;
        }
        if (ended) break;
        if (Clock::now() >= deadline) {
            if (auto mine = take_child(state, pid, child.get())) {
                kill_process_tree(*mine, 3000ms);
                exit_text = "timeout: 超时已终止进程树";
            } else {
                taken_by_kill = true;
            }
            break;
        }
        auto before = Clock::now();
        child->process.wait_for_exit_signal(120ms);
        // The exit signal stays raised once given; never spin on it.
        if (Clock::now() - before < 100ms) {
            bool still_running = false;
            {
                std::lock_guard guard(state.children_lock);
                auto it = state.children.find(pid);
                if (it != state.children.end() && it->second == child) still_running = !child->process.has_exited();
            }
            if (still_running) std::this_thread::sleep_for(120ms);
        }
    }
    // Killed elsewhere: report the end once the process is really gone (bounded), and as a
    // kill, not as a run that finished.
    if (taken_by_kill) {
        child->process.wait_for_exit_signal(5000ms);
        exit_text = kKilledText;
    }
    take_child(state, pid, child.get());
    {
        std::lock_guard guard(state.ids_lock);
        state.ids.erase(shell_id);
    }
    {
        std::unique_lock guard(child->pumps_lock);
        child->pumps_done.wait_for(guard, 1000ms, [&] { return child->pumps_running == 0; });
    }
    emit_output(app, shell_id, "exit", exit_text);
}

}  // namespace

std::expected<uint32_t, std::string> start_shell(App& app, const ShellRunRequest& request,
                                                 std::chrono::milliseconds time_limit) {
    auto& state = app.shell();
    uint32_t shell_id;
    {
        std::lock_guard guard(state.counter_lock);
        shell_id = ++state.counter;
    }
    auto launch = shell::build_launch(request.command, request.args, request.shell);
    platform::SpawnOptions options{.program = launch.program,
                                   .args = launch.args,
                                   .cwd = shell::resolve_cwd(request.cwd),
                                   // How the tree is found again when the program is told to end.
                                   .env_add = platform::started_tree_marker(),
                                   .in = platform::Stream::Null,
                                   .out = platform::Stream::Pipe,
                                   .err = platform::Stream::Pipe,
                                   .verbatim_args = launch.verbatim_args};
    auto started = platform::spawn(options);
    if (!started) return std::unexpected("启动失败: " + wire_error(started.error()));
    auto out = started->take_stdout();
    auto err = started->take_stderr();
    uint32_t pid = started->pid();
    auto child = std::make_shared<ChildProcess>(std::move(*started));
    child->pumps_running = 2;
    try {
        std::thread(pump, std::ref(app), child, std::move(out), shell_id, "stdout").detach();
        std::thread(pump, std::ref(app), child, std::move(err), shell_id, "stderr").detach();
        {
            std::lock_guard guard(state.ids_lock);
            state.ids[shell_id] = pid;
        }
        {
            std::lock_guard guard(state.children_lock);
            state.children[pid] = child;
        }
        std::thread(waiter, std::ref(app), child, pid, shell_id, time_limit).detach();
    } catch (const std::system_error& e) {
        // No thread to watch it: the process must not run unseen.
        take_child(state, pid, child.get());
        {
            std::lock_guard guard(state.ids_lock);
            state.ids.erase(shell_id);
        }
        child->process.kill_tree();
        child->process.wait();
        return std::unexpected("启动失败: " + os_error(e.code().value()));
    }
    return shell_id;
}

// Returns false only for an id that is unknown or already ended. True means the request was taken;
// the process may live on through the grace period.
bool kill_shell(App& app, uint32_t shell_id) {
    auto& state = app.shell();
    uint32_t pid;
    {
        std::lock_guard guard(state.ids_lock);
        auto it = state.ids.find(shell_id);
        if (it == state.ids.end()) return false;
        pid = it->second;
        // Removed now, so a second kill of the same id answers false at once.
        state.ids.erase(it);
    }
    auto child = take_child(state, pid, nullptr);
    // The waiter took the child first, so it is ending already and nothing is left to kill.
    if (!child) return true;
    // The grace period and the kill run off the dispatching thread; the waiter sends
    // the exit event once the process is gone.
    app.runtime().spawn([child] { kill_process_tree(*child, std::chrono::milliseconds(500)); });
    return true;
}

}  // namespace qv
