#include "platform/descriptors.h"

#include <windows.h>

namespace qv::platform {

// A socket is a SOCKET, which the base network provider makes a kernel handle too, so the
// same flag keeps it out of children.
void keep_from_children(std::intptr_t handle) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace qv::platform
