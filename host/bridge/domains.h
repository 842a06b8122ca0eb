#pragma once

namespace qv {

class CommandTable;

// Each domain folder registers its own command handlers.
void register_storage_commands(CommandTable& table);
void register_fs_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);
void register_stores_commands(CommandTable& table);
void register_system_commands(CommandTable& table);
void register_tools_commands(CommandTable& table);
void register_preview_commands(CommandTable& table);
void register_relay_commands(CommandTable& table);
void register_history_commands(CommandTable& table);

}  // namespace qv
