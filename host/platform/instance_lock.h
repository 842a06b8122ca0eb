#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qv::platform {

// One running program per user: the first launch holds a lock file and listens on a
// local socket beside it; a later launch finds the lock taken, knocks on the socket so
// the running program shows itself, and leaves. Used where no session bus offers a
// unique application name.
class InstanceLock {
public:
    // nullptr when another instance holds the lock and has been asked to show itself.
    // An error when the lock cannot be taken or the running instance does not answer.
    static std::expected<std::unique_ptr<InstanceLock>, std::string> acquire(const std::filesystem::path& dir,
                                                                             const std::string& name);
    // The per-user folder for the lock: the runtime folder, else a private one under /tmp.
    static std::expected<std::filesystem::path, std::string> default_dir();

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

#ifdef _WIN32
    // On Windows the lock is a named mutex of the logon session, and a knock is a named
    // event; `dir` only tells locks apart. A later launch is answered once a handler is
    // set: `handler` then runs on a thread of the lock's own, once per knock. Set it once.
    void on_knock(std::function<void()> handler);

private:
    struct Objects;
    explicit InstanceLock(std::unique_ptr<Objects> objects);

    std::unique_ptr<Objects> m_objects;
#else
    // Readable when a later launch knocks; then call accept_knocks().
    int listen_fd() const { return m_listen_fd; }
    // Answers every waiting knock from this user; returns how many there were.
    int accept_knocks();

private:
    InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
        : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket_path(std::move(socket_path)) {}

    int m_lock_fd;
    int m_listen_fd;
    std::filesystem::path m_socket_path;
#endif
};

}  // namespace qv::platform
