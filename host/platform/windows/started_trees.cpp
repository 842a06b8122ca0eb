#include "platform/started_trees.h"

namespace qv::platform {

// Every child starts inside a Job Object of its own, which holds everything it starts, so no
// marker is needed to find them.
const std::map<std::string, std::string>& started_tree_marker() {
    static const std::map<std::string, std::string> none;
    return none;
}

// Not offered here yet: the window's own quit is the way the program ends on this system.
void end_started_trees() {}
void end_started_trees_on_termination() {}

}  // namespace qv::platform
