#include "platform/started_trees.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv::platform {
namespace {

constexpr const char* kMarkerName = "QUVERA_AGENT_TREE";
// Trees that grow while they are stopped settle in a few rounds; a bound keeps a runaway one
// from holding the ending program.
constexpr int kMaxRounds = 64;

std::string new_marker() {
    unsigned char bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = std::to_string(::getpid()) + "-";
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool parse_int(std::string_view text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string read_small(const std::string& path, size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

int parent_of(std::string_view stat) {
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 > stat.size()) return -1;
    auto rest = stat.substr(close + 4);
    int ppid = -1;
    if (!parse_int(rest.substr(0, rest.find(' ')), ppid)) return -1;
    return ppid;
}

bool carries_marker(int pid, std::string_view entry) {
    auto environ_text = read_small("/proc/" + std::to_string(pid) + "/environ", 1u << 20);
    size_t at = 0;
    while (at < environ_text.size()) {
        auto end = environ_text.find('\0', at);
        if (end == std::string::npos) end = environ_text.size();
        if (std::string_view(environ_text).substr(at, end - at) == entry) return true;
        at = end + 1;
    }
    return false;
}

// The processes to end: those that carry the marker and everything below them (a process
// may clear its environment; its parent is still known). Never this program's own helpers,
// such as the web view's processes.
std::vector<int> started_processes() {
    const int self = ::getpid();
    std::unordered_map<int, std::vector<int>> children;
    std::vector<int> pending;
    const std::string entry = std::string(kMarkerName) + "=" + started_tree_marker().begin()->second;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            int pid = 0;
            if (!parse_int(e->d_name, pid) || pid == self) continue;
            int ppid = parent_of(read_small("/proc/" + std::to_string(pid) + "/stat", 1024));
            if (ppid < 0) continue;
            children[ppid].push_back(pid);
            if (carries_marker(pid, entry)) pending.push_back(pid);
        }
        ::closedir(proc);
    }
    std::unordered_set<int> seen;
    std::vector<int> out;
    while (!pending.empty()) {
        int pid = pending.back();
        pending.pop_back();
        if (!seen.insert(pid).second) continue;
        out.push_back(pid);
        if (auto it = children.find(pid); it != children.end())
            pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
    return out;
}

}  // namespace

const std::map<std::string, std::string>& started_tree_marker() {
    static const std::map<std::string, std::string> marker{{kMarkerName, new_marker()}};
    return marker;
}

void end_started_trees() {
    // Stopped first, round after round, so nothing can start another process while the
    // trees are collected; then all killed at once.
    std::unordered_set<int> stopped;
    for (int round = 0; round < kMaxRounds; ++round) {
        bool grew = false;
        for (int pid : started_processes()) {
            if (!stopped.insert(pid).second) continue;
            ::kill(pid, SIGSTOP);
            grew = true;
        }
        if (!grew) break;
    }
    for (int pid : stopped) ::kill(pid, SIGKILL);
}

void end_started_trees_on_termination() {
    static int pipe_fds[2] = {-1, -1};
    if (pipe_fds[0] >= 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    // The handler only says which signal came; the ending runs on a thread of its own.
    struct sigaction action {};
    action.sa_handler = +[](int sig) {
        unsigned char b = static_cast<unsigned char>(sig);
        [[maybe_unused]] auto n = ::write(pipe_fds[1], &b, 1);
    };
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    std::thread([] {
        unsigned char sig = 0;
        while (::read(pipe_fds[0], &sig, 1) != 1) {
        }
        end_started_trees();
        ::_exit(128 + sig);
    }).detach();
}

}  // namespace qv::platform
