#include "platform/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/system_info.h"

namespace qv::platform {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// Connects to the running instance and waits for its answer. True when it answered.
bool knock(const std::filesystem::path& socket_path) {
    sockaddr_un addr;
    if (!make_address(socket_path, addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) == 1) {
            char buf[8];
            answered = recv(fd, buf, sizeof buf, 0) > 0;
        }
    }
    close(fd);
    return answered;
}

}  // namespace

std::expected<std::filesystem::path, std::string> InstanceLock::default_dir() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        struct stat st;
        if (stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) return std::filesystem::path(run);
    }
    // A private folder of our own: never follow a folder someone else prepared.
    auto dir = temp_dir() / ("quvera-" + std::to_string(getuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text("cannot create lock folder"));
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("cannot inspect lock folder"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return std::unexpected("lock folder " + dir.string() + " is not private to this user");
    return dir;
}

std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::acquire(const std::filesystem::path& dir,
                                                                                const std::string& name) {
    const auto lock_path = dir / (name + ".lock");
    const auto socket_path = dir / (name + ".sock");
    sockaddr_un addr;
    if (!make_address(socket_path, addr)) return std::unexpected("lock folder path too long: " + dir.string());

    // The running instance may be starting (lock taken, socket not yet bound) or ending
    // (socket gone, lock about to be released): retry both sides for a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_fd < 0) return std::unexpected(errno_text("cannot open lock file"));
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(socket_path.c_str());  // left by an instance that did not end cleanly
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
                auto error = errno_text("cannot listen on instance socket");
                if (fd >= 0) close(fd);
                close(lock_fd);
                return std::unexpected(error);
            }
            chmod(socket_path.c_str(), 0600);
            return std::unique_ptr<InstanceLock>(new InstanceLock(lock_fd, fd, socket_path));
        }
        int err = errno;
        close(lock_fd);
        if (err != EWOULDBLOCK) {
            errno = err;
            return std::unexpected(errno_text("cannot lock"));
        }
        if (knock(socket_path)) return nullptr;
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(std::string("another instance holds the lock but does not answer"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

InstanceLock::~InstanceLock() {
    unlink(m_socket_path.c_str());
    close(m_listen_fd);
    close(m_lock_fd);  // releases the lock
}

int InstanceLock::accept_knocks() {
    int count = 0;
    for (;;) {
        int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        // Only this user's own launches may bring the window forward.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
            send(fd, "ok\n", 3, MSG_DONTWAIT | MSG_NOSIGNAL);
            ++count;
        }
        close(fd);
    }
    return count;
}

}  // namespace qv::platform
