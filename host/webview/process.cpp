#include "webview/process.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace {
std::vector<std::string> g_argv;
}

void remember_command_line(int argc, char** argv) { g_argv.assign(argv, argv + argc); }

void relaunch_self() {
    if (g_argv.empty()) return;
    std::vector<char*> args;
    for (auto& a : g_argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", args.data());
}

}  // namespace qv
