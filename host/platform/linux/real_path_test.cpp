#include "platform/real_path.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RealPath, FollowsEveryLinkOnTheWayAWriteWouldTake) {
    test::TempDir t;
    const fs::path base = fs::canonical(t.path());
    fs::create_directories(base / "ws" / "real");
    fs::create_directories(base / "outside");
    fs::create_directory_symlink(base / "outside", base / "ws" / "linked");
    fs::create_directory_symlink("real", base / "ws" / "alias");
    fs::create_symlink(base / "outside" / "planted.txt", base / "ws" / "dangling.txt");
    fs::create_symlink("hop2", base / "ws" / "hop1");
    fs::create_symlink("linked/deep.txt", base / "ws" / "hop2");
    fs::create_symlink("loop-b", base / "ws" / "loop-a");
    fs::create_symlink("loop-a", base / "ws" / "loop-b");
    struct Case {
        const char* given;  // under base
        const char* lands;  // under base; nullptr when it is an error
    };
    const Case cases[] = {
        {"ws/real/a.txt", "ws/real/a.txt"},
        {"ws/new/deeper/a.txt", "ws/new/deeper/a.txt"},   // folders the write creates
        {"ws/linked/a.txt", "outside/a.txt"},             // a link to a folder elsewhere
        {"ws/alias/a.txt", "ws/real/a.txt"},              // a relative link that stays inside
        {"ws/dangling.txt", "outside/planted.txt"},       // creating through it makes its target
        {"ws/hop1", "outside/deep.txt"},                  // links through links
        {"ws/linked/../ws/a.txt", "ws/a.txt"},            // ".." from the folder reached, not the text
        {"ws/missing/../linked/a.txt", "outside/a.txt"},  // ".." back out of a folder not made yet
        {"ws/./real//a.txt", "ws/real/a.txt"},
        {"ws/loop-a", nullptr},
    };
    for (const auto& c : cases) {
        auto real = real_path(base / c.given);
        if (!c.lands) {
            EXPECT_FALSE(real) << c.given;
            continue;
        }
        ASSERT_TRUE(real) << c.given;
        EXPECT_EQ(*real, base / c.lands) << c.given;
    }
    EXPECT_FALSE(real_path("ws/a.txt"));
    EXPECT_EQ(real_path("/").value(), fs::path("/"));
}

}  // namespace
}  // namespace qv::platform
