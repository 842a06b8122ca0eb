#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "testing/env_var.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFolder, MadeOrNarrowedWhenOursRefusedOtherwiseWithoutFollowingLinks) {
    TempDir run;
    EnvVar runtime("XDG_RUNTIME_DIR", run.path().string());
    const fs::path dir = run / "quvera-shots";
    const fs::path elsewhere = run / "planted";
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& dir, const fs::path& elsewhere);
        bool usable;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&, const fs::path&) {}, true},
        {"ours but open to all",
         [](const fs::path& d, const fs::path&) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0777);
         },
         true},
        {"a link to another folder",
         [](const fs::path& d, const fs::path& e) {
             fs::create_directory(e);
             ::chmod(e.c_str(), 0755);
             fs::create_directory_symlink(e, d);
         },
         false},
        {"a dangling link", [](const fs::path& d, const fs::path& e) { fs::create_directory_symlink(e, d); }, false},
        {"a file", [](const fs::path& d, const fs::path&) { std::ofstream(d) << "x"; }, false},
        {"another user's folder",
         [](const fs::path& d, const fs::path&) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0777);
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0) << "needs to run as root";
         },
         false},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
        c.prepare(dir, elsewhere);
        const mode_t before = mode_of(dir);
        auto got = private_folder("quvera-shots");
        if (c.usable) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(*got, dir) << c.what;
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << c.what;
            EXPECT_EQ(mode_of(dir), 0700u) << c.what;
            continue;
        }
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().detail, dir.string()) << c.what << ": " << got.error();
        // Refused as found: neither the name nor what a link points to is changed or made.
        EXPECT_EQ(mode_of(dir), before) << c.what;
        if (fs::exists(elsewhere))
            EXPECT_EQ(mode_of(elsewhere), 0755u) << c.what;
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << c.what;
    }
}

TEST(PrivateFolder, RuntimeFolderWhenItIsOursElseTheCacheFolder) {
    // `run` is handed to another user id, so it fails the owner check although it is a valid
    // absolute folder.
    TempDir run, cache, home;
    ::chown(run.path().c_str(), 65534, 65534);
    struct Case {
        std::optional<std::string> runtime, cache_home;
        fs::path expect;
    };
    // The first three rows reach the cache folder because the runtime value is absent, empty or
    // not ours. The last two go on to HOME, as the cache value is absent or relative.
    const Case cases[] = {
        {std::nullopt, cache.path().string(), cache / "quvera-shots"},
        {"", cache.path().string(), cache / "quvera-shots"},
        {run.path().string(), cache.path().string(), cache / "quvera-shots"},  // not this user's
        {std::nullopt, std::nullopt, home / ".cache" / "quvera-shots"},
        {std::nullopt, "relative/cache", home / ".cache" / "quvera-shots"},
    };
    EnvVar home_var("HOME", home.path().string());
    for (const auto& c : cases) {
        EnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        EnvVar cache_var("XDG_CACHE_HOME", c.cache_home);
        auto got = private_folder("quvera-shots");
        ASSERT_TRUE(got) << c.expect << ": " << got.error();
        EXPECT_EQ(*got, c.expect);
        // In the HOME rows .cache does not exist at first, so private_folder has to make the
        // parent as well.
        EXPECT_EQ(mode_of(*got), 0700u) << c.expect;
    }
}

}  // namespace
}  // namespace qv::platform
