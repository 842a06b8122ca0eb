#pragma once
#include <string>
#include <vector>

namespace qv::relay {

// IPv4 addresses under which phones on the local network can reach this computer,
// best first. Answers at once: no name lookups.
std::vector<std::string> lan_addresses();

}  // namespace qv::relay
