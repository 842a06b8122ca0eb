#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading /proc/self/mountinfo; split out of disks.cpp so the rules can be tested on text.
namespace qv::platform::mounts {

struct Mount {
    std::string device;       // "major:minor"
    std::string root;         // the folder of the file system mounted here ("/" for a whole one)
    std::string mount_point;  // octal escapes decoded
    std::string fs_type;
    std::string source;
};

std::vector<Mount> parse_mountinfo(std::string_view text);

// A file system on a local disk (not a pseudo, network, loop or memory file system).
bool is_local_disk(const Mount& m);

// The local disks, one mount per device: the first whole mount, else the first one.
std::vector<Mount> local_disks(const std::vector<Mount>& all);

// The mount point of the longest mount that holds `path` (an absolute, resolved path).
std::optional<std::string> mount_point_of(const std::vector<Mount>& all, const std::string& path);

// Where the working root goes on the disk mounted at `letter`: the home folder's Quvera
// when home lives on that disk, else the mount point's Quvera when it is writable.
std::optional<std::filesystem::path> root_on_disk_rule(const std::string& letter,
                                                       const std::optional<std::filesystem::path>& home,
                                                       const std::optional<std::string>& home_mount,
                                                       const std::function<bool(const std::string&)>& writable);

}  // namespace qv::platform::mounts
