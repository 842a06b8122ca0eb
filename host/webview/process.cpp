#include "webview/process.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace qv {
namespace {
std::vector<std::string> g_argv;
std::string g_program;  // the program file as started; an update may have replaced it since
std::string g_carried;
constexpr const char* kCarryVariable = "QUVERA_RELAUNCH_TOKEN";

bool plausible_token(const std::string& t) {
    return t.size() >= 32 && t.size() <= 128 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

void remember_command_line(int argc, char** argv) {
    g_argv.assign(argv, argv + argc);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) g_program.assign(buf, size_t(n));
    // Read once and removed, so no child process of this program ever sees it.
    if (const char* t = std::getenv(kCarryVariable)) {
        std::string token = t;
        ::unsetenv(kCarryVariable);
        if (plausible_token(token)) g_carried = std::move(token);
    }
}

std::string carried_token() { return g_carried; }

void relaunch_self(const std::string& carried) {
    if (g_argv.empty()) return;
    std::vector<char*> args;
    for (auto& a : g_argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The environment is copied rather than changed: other threads may be reading it.
    std::string carry = std::string(kCarryVariable) + "=" + carried;
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kCarryVariable, std::strlen(kCarryVariable)) != 0 || (*e)[std::strlen(kCarryVariable)] != '=')
            env.push_back(*e);
    if (!carried.empty()) env.push_back(carry.data());
    env.push_back(nullptr);
    std::fflush(nullptr);
    // Nothing of this process may outlive the exec: an inherited listening socket would keep the
    // port from the new program, an inherited lock would make it think another copy runs.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The installed path first: after an update /proc/self/exe still names the old program.
    if (!g_program.empty()) execve(g_program.c_str(), args.data(), env.data());
    execve("/proc/self/exe", args.data(), env.data());
}

}  // namespace qv
