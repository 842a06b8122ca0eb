/*
 * Reads a regular file into memory only if the opened descriptor resolves to a path below a root
 * folder and the contents fit a size limit. The root is resolved first, then the file is opened,
 * and its type, size and location are checked on that descriptor before the first read. Every
 * refusal or failure gives nullopt.
 */
#include "platform/confined_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qv::platform {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::string> real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Where the open descriptor really points: the check is made on what was opened, so a
// link swapped in between a check and the open cannot lead outside.
std::optional<std::string> fd_path(int fd) {
    char buf[PATH_MAX];
    auto link = "/proc/self/fd/" + std::to_string(fd);
    auto n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, size_t(n));
}

bool inside(const std::string& root, const std::string& path) {
    if (root == "/") return path.size() > 1 && path[0] == '/';
    // The slash after the root keeps siblings out: with root /a/b, /a/bc/x fails on the c at index
    // 4, while /a/b/x passes.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::optional<std::string> read_file_beneath(const std::string& root, const std::string& relative, size_t max_bytes) {
    if (relative.find('\0') != std::string::npos) return std::nullopt;
    auto real_root = real_path(root);
    if (!real_root) return std::nullopt;
    // O_NONBLOCK keeps a named pipe without a writer from blocking the open before the type check
    // rejects it.
    Fd file{::open((root + "/" + relative).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (size_t(st.st_size) > max_bytes) return std::nullopt;
    auto opened = fd_path(file.fd);
    if (!opened || !inside(*real_root, *opened)) return std::nullopt;
    std::string data;
    data.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        auto n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // The file may have grown since fstat, so the limit is checked again for each chunk.
        if (data.size() + size_t(n) > max_bytes) return std::nullopt;
        data.append(buf, size_t(n));
    }
    return data;
}

}  // namespace qv::platform
