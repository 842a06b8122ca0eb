#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace qv::platform {
namespace {

// Owns a descriptor for the length of one operation.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now so a late write error (NFS, quota) is reported.
    int close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

class Dir {
public:
    explicit Dir(const char* path) : m_dir(::opendir(path)) {}
    ~Dir() {
        if (m_dir) ::closedir(m_dir);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(size_t(n));
    }
    return 0;
}

uint64_t to_unix_ms(const timespec& t) {
    if (t.tv_sec < 0 || (t.tv_sec == 0 && t.tv_nsec == 0)) return 0;
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1'000'000;
}

}  // namespace

Outcome<std::string> read_prefix(const std::filesystem::path& file, uint64_t limit) {
    // Non-blocking, so a named pipe without a writer reads as empty instead of hanging
    // the command; regular files ignore the flag.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail("open");
    struct stat st {};
    uint64_t hint = (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ? uint64_t(st.st_size) : 0;

    std::string out;
    // Read straight into the result: for a regular file this is one read of the whole
    // wanted range, then one probe that finds the end.
    size_t first = size_t(std::min(limit, hint));
    int err = 0;
    out.resize_and_overwrite(first, [&](char* buf, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd.get(), buf + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) err = errno;
                break;
            }
            if (r == 0) break;
            got += size_t(r);
        }
        return got;
    });
    if (err) return fail("read", err);
    if (out.size() < first) return out;  // the file shrank meanwhile

    // Files that grew, or report no size (/proc, pipes): continue in chunks up to the limit.
    char chunk[64 * 1024];
    while (out.size() < limit) {
        size_t want = size_t(std::min<uint64_t>(sizeof chunk, limit - out.size()));
        ssize_t r = ::read(fd.get(), chunk, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;  // a pipe with nothing more for now
            return fail("read");
        }
        if (r == 0) break;
        out.append(chunk, size_t(r));
    }
    return out;
}

Outcome<> write_file(const std::filesystem::path& file, std::string_view data) {
    // A named pipe without a reader fails (ENXIO) instead of blocking the open.
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return fail("open");
    if (int err = write_all(fd.get(), data)) return fail("write", err);
    if (int err = fd.close()) return fail("close", err);
    return {};
}

Outcome<> append_record(const std::filesystem::path& file, std::string_view data) {
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.valid()) return fail("open");
    // Looking at the last byte and appending is one step for every appender of this file,
    // so two of them never both mend the same torn line. A file system without locks still
    // takes the record: the worst left is an empty line.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail("fstat");
    char last = '\n';
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return fail("pread");
    std::string mended;
    if (last != '\n') {
        mended.reserve(data.size() + 1);
        mended.push_back('\n');
        mended.append(data);
        data = mended;
    }
    // A record is there whole or not at all: after a short write (a full disk, a size limit)
    // the file is cut back to where it was, under the same lock, so no torn record stays to
    // spoil the lines of the next appender.
    if (int err = write_all(fd.get(), data)) {
        if (S_ISREG(st.st_mode)) {
            while (::ftruncate(fd.get(), st.st_size) != 0 && errno == EINTR) {
            }
        }
        return fail("write", err);
    }
    if (int err = fd.close()) return fail("close", err);
    return {};
}

Outcome<> replace_contents(const std::filesystem::path& file, std::string_view data) {
    // One replacement at a time: concurrent saves of the same file end with one of the
    // saved texts whole, in the order they took the lock.
    static std::mutex lock;
    static std::atomic<uint64_t> counter{0};
    std::lock_guard guard(lock);

    // A name no other save (of this process or another one) uses at the same moment.
    uint64_t noise = 0;
    if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != ssize_t(sizeof noise)) noise = std::random_device{}();
    auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    char suffix[96];
    std::snprintf(suffix, sizeof suffix, ".%d.%llu.%016llx.tmp", int(::getpid()),
                  static_cast<unsigned long long>(++counter), static_cast<unsigned long long>(noise));
    auto temp = folder / (file.filename().string() + suffix);

    auto written = [&]() -> Outcome<> {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) return fail("open");
        if (int err = write_all(fd.get(), data)) return fail("write", err);
        // The data must be on the disk before the rename makes it the file's contents.
        if (::fsync(fd.get()) != 0) return fail("fsync");
        if (int err = fd.close()) return fail("close", err);
        if (::rename(temp.c_str(), file.c_str()) != 0) return fail("rename");
        return {};
    }();
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename itself reaches the disk with the folder; the file is already replaced, so a
    // folder that cannot be flushed is no failure of the save.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

Outcome<> create_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("mkdir", ec.value());
    return {};
}

Outcome<uint64_t> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd src(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!src.valid()) return fail("open");
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) return fail("fstat");
    if (S_ISDIR(st.st_mode)) return fail("open", EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("open", EINVAL);  // pipes and devices have no end to copy

    // Copying a file onto itself would truncate the source before reading it.
    struct stat dst_st {};
    if (::stat(to.c_str(), &dst_st) == 0 && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)
        return uint64_t(st.st_size);

    Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    if (!dst.valid()) return fail("open");
    if (::fchmod(dst.get(), st.st_mode & 07777) != 0) return fail("fchmod");

    uint64_t copied = 0;
    bool kernel_copy = true;
    for (;;) {
        ssize_t n;
        if (kernel_copy) {
            n = ::copy_file_range(src.get(), nullptr, dst.get(), nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copied == 0) {
                kernel_copy = false;
                continue;
            }
        } else {
            char buf[256 * 1024];
            n = ::read(src.get(), buf, sizeof buf);
            if (n > 0) {
                if (int err = write_all(dst.get(), std::string_view(buf, size_t(n)))) return fail("write", err);
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(kernel_copy ? "copy_file_range" : "read");
        }
        if (n == 0) break;
        copied += uint64_t(n);
    }
    if (int err = dst.close()) return fail("close", err);
    return copied;
}

Outcome<PathStatus> path_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("stat");
    PathStatus out;
    out.is_dir = S_ISDIR(st.st_mode);
    out.size = out.is_dir ? 0 : uint64_t(st.st_size);
    out.modified_ms = to_unix_ms(st.st_mtim);
    return out;
}

Outcome<> list_folder(const std::filesystem::path& dir, const std::function<void(const ListedEntry&)>& each) {
    Dir d(dir.c_str());
    if (!d.get()) return fail("opendir");
    int dfd = ::dirfd(d.get());
    while (dirent* e = ::readdir(d.get())) {
        if (is_dot_entry(e->d_name)) continue;
        ListedEntry entry{.name = e->d_name};
        if (e->d_type == DT_DIR) {
            entry.is_dir = true;
        } else {
            struct stat st {};
            // An entry removed between the listing and this look is skipped.
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = entry.is_dir ? 0 : uint64_t(st.st_size);
        }
        each(entry);
    }
    return {};
}

bool scan_folder(const std::string& dir, const std::function<bool(std::string_view, bool)>& each) {
    Dir d(dir.c_str());
    if (!d.get()) return false;
    int dfd = ::dirfd(d.get());
    while (dirent* e = ::readdir(d.get())) {
        if (is_dot_entry(e->d_name)) continue;
        bool is_dir;
        if (e->d_type == DT_DIR) {
            is_dir = true;
        } else if (e->d_type == DT_REG) {
            is_dir = false;
        } else {
            // Links and file systems without types in the listing need a look.
            struct stat st {};
            is_dir = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!each(std::string_view(e->d_name), is_dir)) return false;
    }
    return true;
}

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + name.size() + 1);
    out.append(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

Outcome<std::filesystem::path> current_folder() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) return fail("getcwd", ec.value());
    return p;
}

}  // namespace qv::platform
