#pragma once
#include <cstdint>

namespace qv::platform {

// Makes a descriptor (or handle) the Host opened stay out of the programs it starts, so a
// child that outlives the Host cannot hold its listening ports.
void keep_from_children(std::intptr_t handle);

// Readies a socket the Host is about to bind for listening: a restart can bind its port again
// while connections of the last run linger, and no other program can bind it beside the Host
// (on Windows SO_REUSEADDR would allow exactly that, so SO_EXCLUSIVEADDRUSE stands in). The
// system's error code on failure, else 0.
int claim_listening_address(std::intptr_t socket);

}  // namespace qv::platform
