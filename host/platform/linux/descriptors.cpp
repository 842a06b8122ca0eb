/*
 * Marks a descriptor close-on-exec, keeping its other flags; an invalid one is silently ignored.
 */
#include "platform/descriptors.h"

#include <fcntl.h>

namespace qv::platform {

void keep_from_children(std::intptr_t handle) {
    int fd = int(handle);
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace qv::platform
