#include "platform/linux/mounts.h"

#include <algorithm>
#include <array>

namespace qv::platform::mounts {
namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto oct = [](char c) { return c >= '0' && c <= '7'; };
        if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        auto f = fields_of(line);
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // Six fixed fields, optional tags, "-", then type and source.
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
        out.push_back(Mount{
            .device = std::string(f[2]),
            .root = unescape(f[3]),
            .mount_point = unescape(f[4]),
            .fs_type = std::string(dash[1]),
            .source = unescape(dash[2]),
        });
    }
    return out;
}

bool is_local_disk(const Mount& m) {
    static constexpr std::array<std::string_view, 16> kDiskTypes = {
        "ext2", "ext3",  "ext4", "xfs",   "btrfs",   "f2fs",    "jfs", "reiserfs",
        "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "hfsplus", "zfs", "bcachefs",
    };
    if (std::ranges::find(kDiskTypes, std::string_view(m.fs_type)) == kDiskTypes.end()) return false;
    if (m.fs_type == "zfs") return true;  // a pool name, not a device node
    if (!starts_with(m.source, "/dev/")) return false;
    // Loop devices are disk images (snaps, mounted ISOs); zram is memory.
    return !starts_with(m.source, "/dev/loop") && !starts_with(m.source, "/dev/zram");
}

std::vector<Mount> local_disks(const std::vector<Mount>& all) {
    std::vector<Mount> out;
    for (const auto& m : all) {
        if (!is_local_disk(m)) continue;
        auto same = std::ranges::find(out, m.device, &Mount::device);
        if (same == out.end())
            out.push_back(m);
        else if (same->root != "/" && m.root == "/")
            *same = m;
    }
    return out;
}

std::optional<std::string> mount_point_of(const std::vector<Mount>& all, const std::string& path) {
    const Mount* best = nullptr;
    for (const auto& m : all) {
        const auto& mp = m.mount_point;
        bool holds =
            mp == "/" || path == mp || (starts_with(path, mp) && path.size() > mp.size() && path[mp.size()] == '/');
        // Later mounts over the same point hide earlier ones, hence >=.
        if (holds && (!best || mp.size() >= best->mount_point.size())) best = &m;
    }
    if (!best) return std::nullopt;
    return best->mount_point;
}

std::optional<std::filesystem::path> root_on_disk_rule(const std::string& letter,
                                                       const std::optional<std::filesystem::path>& home,
                                                       const std::optional<std::string>& home_mount,
                                                       const std::function<bool(const std::string&)>& writable) {
    if (home && home_mount && *home_mount == letter) return *home / "Quvera";
    if (writable(letter)) return std::filesystem::path(letter) / "Quvera";
    return std::nullopt;
}

}  // namespace qv::platform::mounts
