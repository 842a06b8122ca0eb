// Cases that need POSIX facilities (file size limits, named pipes); the Windows test run leaves them out.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "app/states.h"
#include "platform/files.h"
#include "storage/disks.h"
#include "storage/folders.h"
#include "storage/settings.h"
#include "testing/env_var.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

using test::FileSizeLimit;
using test::names_in;
using test::TempDir;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

TEST(Settings, SaveCutShortKeepsThePreviousSettings) {
    TempDir dir;
    ASSERT_TRUE(save_settings(dir.path(), "previous"));
    auto saved = [&] {
        // The disk takes 4 bytes of the new text and then refuses, as a full disk or a
        // crash in the middle of the write would leave it.
        FileSizeLimit limit(4);
        return save_settings(dir.path(), "next settings");
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    EXPECT_EQ(load_settings(dir.path()).value(), "previous");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

}  // namespace
}  // namespace qv
