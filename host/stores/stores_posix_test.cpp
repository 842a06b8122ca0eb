// Cases that need POSIX facilities (file size limits, named pipes); the Windows test run leaves them out.
#include "stores/stores.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "stores/lines.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::names_in;
using test::TempDir;


TEST(ManualMemory, SaveCutShortKeepsTheSavedList) {
    TempDir t;
    const std::string kept = "[{\"text\":\"周一开会\"}]";
    ASSERT_TRUE(stores::memory_manual_save(t.path(), kept));
    auto saved = [&] {
        // The disk takes a few bytes of the new list and then refuses, as a full disk or a
        // crash in the middle of the write would leave it.
        FileSizeLimit limit(4);
        return stores::memory_manual_save(t.path(), "[{\"text\":\"新的一条\"}]");
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    EXPECT_EQ(stores::memory_manual_load(t.path()).value(), kept);
    EXPECT_EQ(names_in(t / "memory"), std::set<std::string>{"manual.json"});
}

}  // namespace
}  // namespace qv
