#include "bridge/dispatcher.h"
#include "bridge/errors.h"
#include "platform/autostart.h"
#include "platform/program.h"

namespace qv {

void register_autostart_commands(CommandTable& table);

namespace {

// What the session starts: this program, resident in the tray where there is one.
const std::vector<std::string> kSessionArgs{"--tray"};

Result autostart_state() {
    auto on = platform::autostart_enabled();
    if (!on) return std::unexpected(wire_error(on.error()));
    return Json{{"enabled", *on}};
}

Result autostart_get(const Args&, App&) { return autostart_state(); }

Result autostart_set(const Args& args, App&) {
    const auto program = platform::program_file();
    if (program.empty()) return std::unexpected(std::string("无法确定程序文件的位置，不能设置开机自启"));
    if (auto done = platform::set_autostart(args.boolean("enabled"), program, kSessionArgs); !done)
        return std::unexpected(wire_error(done.error()));
    // Answer with what the system now holds, not with what was asked.
    return autostart_state();
}

}  // namespace

void register_autostart_commands(CommandTable& table) {
    table.add("autostart_get", autostart_get);
    table.add("autostart_set", autostart_set);
}

}  // namespace qv
