#include "webview/process.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace {
std::vector<std::string> g_argv;
std::string g_program;  // the program file as started; an update may have replaced it since
}

void remember_command_line(int argc, char** argv) {
    g_argv.assign(argv, argv + argc);
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) g_program.assign(buf, size_t(n));
}

void relaunch_self() {
    if (g_argv.empty()) return;
    std::vector<char*> args;
    for (auto& a : g_argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    // The installed path first: after an update /proc/self/exe still names the old program.
    if (!g_program.empty()) execv(g_program.c_str(), args.data());
    execv("/proc/self/exe", args.data());
}

}  // namespace qv
