#include "platform/linux/mounts.h"

#include <gtest/gtest.h>

namespace qv::platform::mounts {
namespace {

const char* kMountinfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "30 27 254:3 / /home rw,relatime shared:5 master:2 - xfs /dev/nvme0n1p3 rw\n"
    "31 27 0:40 / /tmp rw - tmpfs tmpfs rw\n"
    "32 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "33 27 254:4 / /media/My\\040Disk rw - exfat /dev/sda1 rw\n"
    "34 27 254:3 /projects /srv/projects rw - xfs /dev/nvme0n1p3 rw\n"
    "35 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
    "36 27 7:1 / /mnt/iso ro - ext4 /dev/loop1 ro\n"
    "garbage line\n";

TEST(Mountinfo, ParsesFieldsAroundOptionalTags) {
    auto all = parse_mountinfo(kMountinfo);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[2].device, "254:3");
    EXPECT_EQ(all[2].mount_point, "/home");
    EXPECT_EQ(all[2].fs_type, "xfs");
    EXPECT_EQ(all[2].source, "/dev/nvme0n1p3");
    EXPECT_EQ(all[5].mount_point, "/media/My Disk");
    EXPECT_EQ(all[6].root, "/projects");
}

TEST(Mountinfo, KeepsOneMountPerLocalDisk) {
    std::vector<std::string> points;
    for (const auto& m : local_disks(parse_mountinfo(kMountinfo))) points.push_back(m.mount_point);
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/home", "/media/My Disk"}));

    // A bind mount seen before the whole file system gives way to it.
    auto bind_first = parse_mountinfo(
        "1 0 8:1 /sub /a rw - ext4 /dev/sdb1 rw\n"
        "2 0 8:1 / /b rw - ext4 /dev/sdb1 rw\n");
    auto disks = local_disks(bind_first);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].mount_point, "/b");
}

TEST(Mountinfo, FindsTheMountThatHoldsAPath) {
    auto all = parse_mountinfo(kMountinfo);
    struct Case {
        const char* path;
        const char* mount;
    };
    const Case cases[] = {
        {"/home/ann", "/home"},
        {"/home", "/home"},
        {"/homework/x", "/"},
        {"/tmp/a", "/tmp"},
        {"/media/My Disk/f", "/media/My Disk"},
    };
    for (const auto& c : cases) EXPECT_EQ(mount_point_of(all, c.path), c.mount) << c.path;
}

TEST(WorkingRootRule, HomeOnTheDiskElseAWritableMountPoint) {
    auto writable = [](const std::string& dir) { return dir == "/data"; };
    std::optional<std::filesystem::path> home = "/home/ann";
    std::optional<std::string> home_mount = "/home";
    EXPECT_EQ(root_on_disk_rule("/home", home, home_mount, writable), "/home/ann/Quvera");
    EXPECT_EQ(root_on_disk_rule("/data", home, home_mount, writable), "/data/Quvera");
    EXPECT_EQ(root_on_disk_rule("/", home, home_mount, writable), std::nullopt);
    EXPECT_EQ(root_on_disk_rule("/home", std::nullopt, std::nullopt, writable), std::nullopt);
}

}  // namespace
}  // namespace qv::platform::mounts
