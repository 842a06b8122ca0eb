/*
 * Builds a fresh command table on each call by passing it through one registration function per
 * domain, then returns it by value.
 */
#include "bridge/dispatcher.h"
#include "bridge/domains.h"

namespace qv {

CommandTable all_commands() {
    CommandTable table;
    register_storage_commands(table);
    register_fs_commands(table);
    register_shell_commands(table);
    register_stores_commands(table);
    register_system_commands(table);
    register_tools_commands(table);
    register_preview_commands(table);
    register_relay_commands(table);
    register_history_commands(table);
    return table;
}

}  // namespace qv
