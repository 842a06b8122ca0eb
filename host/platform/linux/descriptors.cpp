/*
 * Sets two descriptor options: close-on-exec, which keeps the other descriptor flags and ignores
 * failure, and address reuse, which returns 0 or errno.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace qv::platform {

void keep_from_children(std::intptr_t handle) {
    int fd = int(handle);
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int claim_listening_address(std::intptr_t socket) {
    int on = 1;
    return ::setsockopt(int(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace qv::platform
