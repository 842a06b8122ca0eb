// Cases that need POSIX facilities (file size limits, named pipes); the Windows test run leaves them out.
#include "stores/stores.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST(Appends, ARecordTheDiskCannotTakeWholeLeavesNoPartBehind) {
    // The disk takes `room` more bytes and then refuses: every room short of the whole record
    // cuts it somewhere, many of them inside a character.
    const std::string record = "{\"role\":\"user\",\"text\":\"请把周报整理好\"}";
    struct Log {
        const char* file;
        std::function<Result(const fs::path&, std::string_view)> append;
        std::function<Result(const fs::path&)> load;
    };
    const Log logs[] = {
        {"memory/rounds.jsonl", stores::memory_append, [](const fs::path& d) { return stores::memory_load(d, 4000); }},
        {"runs/r_1.jsonl", [](const fs::path& d, std::string_view e) { return stores::run_events_append(d, "r_1", e); },
         [](const fs::path& d) { return stores::run_events_load(d, "r_1"); }},
    };
    for (const auto& log : logs) {
        for (size_t room = 1; room <= record.size(); ++room) {
            TempDir t;
            ASSERT_TRUE(log.append(t.path(), "{\"n\":1}"));
            const auto before = fs::file_size(t / log.file);
            Result appended = [&] {
                FileSizeLimit limit(before + room);
                return log.append(t.path(), record);
            }();
            ASSERT_FALSE(appended) << log.file << " " << room;
            EXPECT_EQ(fs::file_size(t / log.file), before) << log.file << " " << room;
            // Once there is room again, the log takes records and loads whole.
            ASSERT_TRUE(log.append(t.path(), "{\"n\":2}"));
            Json expected = Json::array({"{\"n\":1}", "{\"n\":2}"});
            EXPECT_EQ(log.load(t.path()).value(), expected) << log.file << " " << room;
        }
    }
}

}  // namespace
}  // namespace qv
