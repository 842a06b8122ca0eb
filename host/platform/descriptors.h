#pragma once
#include <cstdint>

namespace qv::platform {

// Makes a descriptor (or handle) the Host opened stay out of the programs it starts, so a
// child that outlives the Host cannot hold its listening ports.
void keep_from_children(std::intptr_t handle);

}  // namespace qv::platform
