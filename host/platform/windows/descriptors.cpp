#include "platform/descriptors.h"

#include <winsock2.h>
#include <windows.h>

namespace qv::platform {

// A socket is a SOCKET, which the base network provider makes a kernel handle too, so the
// same flag keeps it out of children.
void keep_from_children(std::intptr_t handle) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

int claim_listening_address(std::intptr_t socket) {
    // A closed socket's TIME_WAIT connections do not keep an exclusive bind away on Windows,
    // so nothing else is needed for a restart.
    BOOL on = TRUE;
    if (::setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) ==
        0)
        return 0;
    return ::WSAGetLastError();
}

}  // namespace qv::platform
