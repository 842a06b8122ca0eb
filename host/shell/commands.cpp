#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "shell/shell.h"

namespace qv {
namespace {

Result shell_run(const Args& args, App& app) {
    auto run = args.record("args");
    // timeout_secs is accepted but not used: the Host's own limit is fixed.
    ShellRunRequest request{run.str("command"), run.str_list("args"), run.opt_str("cwd"), run.opt_str("shell")};
    auto id = start_shell(app, request);
    if (!id) return std::unexpected(id.error());
    return *id;
}

Result shell_kill(const Args& args, App& app) { return kill_shell(app, args.u32("shellId")); }

}  // namespace

void register_shell_commands(CommandTable& table) {
    table.add("shell_run", shell_run);
    table.add("shell_kill", shell_kill);
}

}  // namespace qv
