#include "bridge/dispatcher.h"
#include "bridge/domains.h"

namespace qv {

void register_stores_commands(CommandTable& table) {
    (void)table;
}

}  // namespace qv
