#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "storage/disks.h"
#include "system/desktop.h"

namespace qv {

void register_small_system_commands(CommandTable& table);
void register_autostart_commands(CommandTable& table);

namespace {

// Async in the catalogue: the disk query runs on the task runtime.
Result drives_list(const Args&, App&) {
    auto disks = query_fixed_disks();
    if (!disks) return std::unexpected(disks.error());
    return disks_json(*disks);
}

}  // namespace

void register_system_commands(CommandTable& table) {
    register_small_system_commands(table);
    register_autostart_commands(table);
    register_desktop_commands(table);
    table.add("drives_list", drives_list);
}

}  // namespace qv
