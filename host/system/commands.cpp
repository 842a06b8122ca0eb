#include "bridge/dispatcher.h"
#include "bridge/domains.h"

namespace qv {

void register_small_system_commands(CommandTable& table);

void register_system_commands(CommandTable& table) {
    register_small_system_commands(table);
}

}  // namespace qv
