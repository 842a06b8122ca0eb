#include "webview/process.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/program.h"

namespace qv {
namespace {
std::vector<std::string> g_argv;
std::filesystem::path g_program;  // the program file as started; an update may have replaced it since
std::string g_carried;
constexpr const char* kCarryVariable = "QUVERA_RELAUNCH_TOKEN";

bool plausible_token(const std::string& t) {
    return t.size() >= 32 && t.size() <= 128 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

void remember_command_line(int argc, char** argv) {
    g_argv.assign(argv, argv + argc);
    g_program = platform::program_file();
    // Read once and removed, so no child process of this program ever sees it.
    if (const char* t = std::getenv(kCarryVariable)) {
        std::string token = t;
        platform::remove_environment(kCarryVariable);
        if (plausible_token(token)) g_carried = std::move(token);
    }
}

std::string carried_token() { return g_carried; }

void relaunch_self(const std::string& carried) {
    if (g_argv.empty()) return;
    std::vector<std::pair<std::string, std::string>> add;
    if (!carried.empty()) add.emplace_back(kCarryVariable, carried);
    platform::replace_process(g_program, g_argv, kCarryVariable, add);
}

}  // namespace qv
