#include "platform/linux/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv::platform::process_tree {
namespace {

struct ProcessEntry {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
};

// A tree that keeps growing faster than it can be stopped is still killed after this many
// rounds; every round stops all it found, so real trees settle in two or three.
constexpr int kMaxRounds = 64;

bool parse_int(std::string_view text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<ProcessEntry> parse_stat(std::string_view text) {
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses, so the
    // fields after it are found from its last closing parenthesis.
    auto open = text.find(" (");
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessEntry entry;
    if (!parse_int(text.substr(0, open), entry.pid)) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    std::string_view fields[4];
    for (auto& field : fields) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        auto end = rest.find(' ');
        if (end == std::string_view::npos) return std::nullopt;
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (!parse_int(fields[1], entry.ppid) || !parse_int(fields[2], entry.pgid)) return std::nullopt;
    return entry;
}

std::vector<ProcessEntry> snapshot() {
    std::vector<ProcessEntry> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        int pid = 0;
        if (!parse_int(e->d_name, pid)) continue;
        std::string path = "/proc/" + std::string(e->d_name) + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // ended meanwhile
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) continue;
        if (auto entry = parse_stat(std::string_view(buf, size_t(n)))) out.push_back(*entry);
    }
    ::closedir(proc);
    return out;
}

std::vector<int> tree_of(int leader, bool leader_alive, const std::vector<ProcessEntry>& processes) {
    std::unordered_map<int, std::vector<int>> children;
    std::vector<int> pending;
    for (const auto& p : processes) {
        children[p.ppid].push_back(p.pid);
        if (p.pgid == leader) pending.push_back(p.pid);
    }
    // Once reaped, the leader's number may belong to a stranger; its group members still
    // hold the group's number, so they are safe to follow.
    if (leader_alive) pending.push_back(leader);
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

void kill_all(int leader, bool leader_alive) {
    std::unordered_set<int> stopped;
    for (int round = 0; round < kMaxRounds; ++round) {
        bool grew = false;
        for (int pid : tree_of(leader, leader_alive, snapshot())) {
            if (!stopped.insert(pid).second) continue;
            ::kill(pid, SIGSTOP);
            grew = true;
        }
        if (!grew) break;
    }
    ::kill(-leader, SIGKILL);
    for (int pid : stopped) ::kill(pid, SIGKILL);
}

}  // namespace qv::platform::process_tree
