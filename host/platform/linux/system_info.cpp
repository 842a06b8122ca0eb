#include "platform/system_info.h"

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace qv::platform {

std::optional<std::string> computer_name() {
    // Zero-filled and passed one byte short, so the name is terminated even if it was cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

const char* platform_name() { return "linux"; }

const char* default_machine_name() { return "Linux PC"; }

std::filesystem::path temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

Outcome<std::filesystem::path> private_folder(const std::string& name) {
    std::filesystem::path base;
    struct stat st {};
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        base = run;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        base = cache && *cache == '/' ? std::filesystem::path(cache)
                                      : std::filesystem::path(home && *home ? home : "/") / ".cache";
        std::error_code ec;
        std::filesystem::create_directories(base, ec);  // a failure shows in the mkdir below
    }
    auto dir = base / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir");
    // The name may have been there before: look at what it holds through a descriptor that
    // never follows a link, so a link planted by someone else leads nowhere.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(Fault::Refused, "open", dir.string());
        return fail("open");
    }
    std::optional<Error> refused;
    if (::fstat(fd, &st) != 0)
        refused = Error::system("fstat");
    else if (st.st_uid != ::geteuid())
        refused = Error::of(Fault::Refused, "owner", dir.string());
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        refused = Error::system("fchmod");
    ::close(fd);
    if (refused) return std::unexpected(*refused);
    return dir;
}

std::filesystem::path user_data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
}

uint64_t unix_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1970 would turn into a huge unsigned number.
    if (ts.tv_sec < 0) return 0;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1'000'000;
}

}  // namespace qv::platform
