/*
 * Lists local disks with their free and total bytes, and picks the root folder for a given disk.
 * Both read the mount table afresh on each call and leave the choice to the mounts helpers. An
 * unreadable table fails the listing, while the root choice goes on without a home mount.
 */
#include "platform/disks.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/linux/mounts.h"

namespace qv::platform {
namespace {

Outcome<std::vector<mounts::Mount>> read_mounts() {
    auto text = read_prefix("/proc/self/mountinfo", 16 * 1024 * 1024);
    if (!text) return std::unexpected(text.error());
    return mounts::parse_mountinfo(*text);
}

}  // namespace

Outcome<std::vector<FixedDisk>> fixed_disks() {
    auto all = read_mounts();
    if (!all) return std::unexpected(all.error());
    std::vector<FixedDisk> out;
    for (const auto& m : mounts::local_disks(*all)) {
        struct statvfs vfs {};
        // A disk that cannot be asked (gone, no permission) is left out, as Windows
        // leaves out a drive it cannot read.
        if (::statvfs(m.mount_point.c_str(), &vfs) != 0) continue;
        // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
        // 4096 give 4096000 bytes.
        out.push_back(FixedDisk{
            .letter = m.mount_point,
            .free_bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize,
            .total_bytes = uint64_t(vfs.f_blocks) * vfs.f_frsize,
        });
    }
    return out;
}

std::optional<std::filesystem::path> profile_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> root_on_disk(const std::string& letter) {
    auto home = profile_folder();
    std::optional<std::string> home_mount;
    if (home) {
        std::error_code ec;
        // Links in HOME are resolved first because the mount table holds real paths; if that
        // fails, home_mount stays empty.
        auto real = std::filesystem::canonical(*home, ec);
        auto all = read_mounts();
        if (!ec && all) home_mount = mounts::mount_point_of(*all, real.string());
    }
    return mounts::root_on_disk_rule(letter, home, home_mount,
                                     [](const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; });
}

}  // namespace qv::platform
