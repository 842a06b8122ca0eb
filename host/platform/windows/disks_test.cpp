/*
 * Runs fixed_disks, profile_folder and root_on_disk on the machine's real drives, with the
 * profile's drive as the known case that ties them together.
 */
#include "platform/disks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

TEST(Disks, FixedDrivesByLetterAndTheRootOnTheProfileDrive) {
    auto disks = fixed_disks();
    ASSERT_TRUE(disks) << disks.error();
    auto profile = profile_folder();
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, std::filesystem::path(win::env_var(L"USERPROFILE").value_or(L"")));
    // The first two characters, such as "C:" from "C:\Users\x".
    const std::string profile_drive = win::narrow(profile->native().substr(0, 2));
    bool saw_profile_drive = false;
    for (const auto& d : *disks) {
        ASSERT_EQ(d.letter.size(), 2u) << d.letter;
        EXPECT_EQ(d.letter[1], ':') << d.letter;
        EXPECT_GT(d.total_bytes, 0u) << d.letter;
        EXPECT_LE(d.free_bytes, d.total_bytes) << d.letter;
        saw_profile_drive = saw_profile_drive || _stricmp(d.letter.c_str(), profile_drive.c_str()) == 0;
    }
    EXPECT_TRUE(saw_profile_drive) << profile_drive;

    std::string lower = profile_drive;
    lower[0] = char(std::tolower(uint8_t(lower[0])));
    for (const auto& letter : {profile_drive, lower}) EXPECT_EQ(root_on_disk(letter), *profile / "Quvera") << letter;
    // "中:" is four UTF-8 bytes but two UTF-16 units, so it passes the length and colon check and
    // is left for own_folder to refuse; the others fail that check.
    for (const char* bad : {"", "C", "C:\\", "CD:", "中:"}) EXPECT_EQ(root_on_disk(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qv::platform
