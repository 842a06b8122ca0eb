#include "stores/stores.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "stores/lines.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::TempDir;

// Builds the JSON array of strings that a load is expected to return.
Json lines(std::initializer_list<const char*> items) {
    Json out = Json::array();
    for (auto* i : items) out.push_back(i);
    return out;
}

TEST(MemoryLoad, ReturnsTheLastLinesInFileOrder) {
    TempDir t;
    EXPECT_EQ(stores::memory_load(t.path(), 4000).value(), Json::array());
    // Ten rounds go in, so a limit of 4 must give 7 to 10, oldest first, and a limit above the
    // count must give all ten.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(stores::memory_append(t.path(), "{\"n\":" + std::to_string(i) + "}"));
    EXPECT_EQ(stores::memory_load(t.path(), 4).value(), lines({"{\"n\":7}", "{\"n\":8}", "{\"n\":9}", "{\"n\":10}"}));
    EXPECT_EQ(stores::memory_load(t.path(), 4000).value().size(), 10u);
    EXPECT_EQ(stores::memory_load(t.path(), 0).value(), Json::array());
}

TEST(LineFiles, SplitLikeTheLogWasWritten) {
    struct Case {
        const char* text;
        Json lines;
    };
    const Case cases[] = {
        {"a\nb\n", lines({"a", "b"})},     {"a\nb\n{\"cut", lines({"a", "b", "{\"cut"})},  // stopped during a write
        {"a\r\nb\r\n", lines({"a", "b"})}, {"a\n\n\nb\n", lines({"a", "", "", "b"})},
        {"a\rb\n", lines({"a\rb"})},       {"", Json::array()},
    };
    TempDir t;
    for (const auto& c : cases) {
        t.put("memory/rounds.jsonl", c.text);
        EXPECT_EQ(stores::memory_load(t.path(), 4000).value(), c.lines) << c.text;
    }
    t.put("memory/rounds.jsonl", "ok\n\xFF\xFE\n");
    EXPECT_EQ(stores::memory_load(t.path(), 1).value(), lines({"ok"}));
}

TEST(LineFiles, ARecordTornInsideACharacterCostsOnlyThatLine) {
    // "记住周一开会" is three bytes a character: every cut but those between characters leaves
    // bytes that are not UTF-8, the way a full disk left records before appends were whole.
    const std::string record = "{\"text\":\"记住周一开会\"}";
    const size_t start = record.find("记");
    TempDir t;
    for (size_t cut = start + 1; cut < record.size() - 3; ++cut) {
        const std::string torn = "{\"n\":1}\n" + record.substr(0, cut) + "\n{\"n\":2}\n";
        t.put("memory/rounds.jsonl", torn);
        auto loaded = stores::memory_load(t.path(), 4000);
        ASSERT_TRUE(loaded) << cut;
        const bool whole_characters = (cut - start) % 3 == 0;
        if (whole_characters)
            EXPECT_EQ(loaded->size(), 3u) << cut;
        else
            EXPECT_EQ(*loaded, lines({"{\"n\":1}", "{\"n\":2}"})) << cut;
        t.put("runs/r_1.jsonl", torn);
        EXPECT_EQ(stores::run_events_load(t.path(), "r_1").value(), *loaded) << cut;
    }
}

TEST(ManualMemory, LoadsWhatWasSavedOrAnEmptyList) {
    TempDir t;
    EXPECT_EQ(stores::memory_manual_load(t.path()).value(), "[]");
    // The trailing line break and spaces would be lost if the list were parsed and written out
    // again; the load must return them byte for byte.
    const std::string saved = "[{\"text\":\"记住：周一开会\"}]\r\n  ";
    ASSERT_TRUE(stores::memory_manual_save(t.path(), saved));
    EXPECT_EQ(stores::memory_manual_load(t.path()).value(), saved);
    ASSERT_TRUE(stores::memory_manual_save(t.path(), "[]"));
    EXPECT_EQ(stores::memory_manual_load(t.path()).value(), "[]");
}

TEST(ManualMemory, AListThatIsThereButUnreadableIsAnErrorNotAnEmptyList) {
    TempDir t;
    // Saved by another editor in GBK: the entries are there, only not as UTF-8.
    const std::string gbk = "[{\"id\":\"mm_1\",\"text\":\"\xD6\xDC\xD2\xBB\"}]";
    t.put("memory/manual.json", gbk);
    EXPECT_EQ(stores::memory_manual_load(t.path()).error(), "stream did not contain valid UTF-8");
    // A folder in place of the file exists but cannot be read as one, so the load must fail here
    // too and not answer "[]".
    fs::remove(t / "memory" / "manual.json");
    fs::create_directory(t / "memory" / "manual.json");
    EXPECT_FALSE(stores::memory_manual_load(t.path()));
}

// The append has to notice that the file does not end in a line feed and start a new line first.
// Otherwise "{\"cut" and the new record would run together into one line, and both would be lost
// to a reader. A file that already ends in a line feed must not gain an empty line.
TEST(Appends, RecordAfterATornLastLineStartsALineOfItsOwn) {
    struct Case {
        const char* before;
        Json after;
    };
    const Case cases[] = {
        {"a\n{\"cut", lines({"a", "{\"cut", "{\"n\":1}"})},  // stopped in the middle of a write
        {"{\"cut", lines({"{\"cut", "{\"n\":1}"})},
        {"a\n", lines({"a", "{\"n\":1}"})},
        {"a\r\n", lines({"a", "{\"n\":1}"})},
        {"", lines({"{\"n\":1}"})},
    };
    TempDir t;
    for (const auto& c : cases) {
        t.put("memory/rounds.jsonl", c.before);
        ASSERT_TRUE(stores::memory_append(t.path(), "{\"n\":1}"));
        EXPECT_EQ(stores::memory_load(t.path(), 4000).value(), c.after) << c.before;
        // The run files take the same path through append_line, so the same starting texts must
        // give the same lines.
        t.put("runs/r_1.jsonl", c.before);
        ASSERT_TRUE(stores::run_events_append(t.path(), "r_1", "{\"n\":1}"));
        EXPECT_EQ(stores::run_events_load(t.path(), "r_1").value(), c.after) << c.before;
    }
}

TEST(Backups, EachCopyIsKeptWholeUnderItsOwnName) {
    TempDir t;
    const std::string first = "{\"conversations\":[1]}", second = "{\"conversations\":[2]}";
    // Both saves ask for the same name; the second must move to "-2" before the extension and
    // leave the first one's content alone.
    auto a = stores::backup_save(t.path(), "state-20250102-0304.json", first);
    auto b = stores::backup_save(t.path(), "state-20250102-0304.json", second);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->get<std::string>(), (t / "backups" / "state-20250102-0304.json").string());
    EXPECT_EQ(b->get<std::string>(), (t / "backups" / "state-20250102-0304-2.json").string());
    EXPECT_EQ(test::read_file(a->get<std::string>()), first);
    EXPECT_EQ(test::read_file(b->get<std::string>()), second);
}

TEST(Backups, TwentySavesAtOnceUnderOneNameKeepTwentyCopies) {
    TempDir t;
    constexpr int kSaves = 20;
    std::vector<std::thread> savers;
    std::vector<Result> results(kSaves);
    for (int i = 0; i < kSaves; ++i)
        savers.emplace_back(
            [&, i] { results[i] = stores::backup_save(t.path(), "state.json", "copy " + std::to_string(i)); });
    for (auto& s : savers) s.join();
    std::set<std::string> paths, texts;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        paths.insert(r->get<std::string>());
        texts.insert(test::read_file(r->get<std::string>()));
    }
    EXPECT_EQ(paths.size(), size_t(kSaves));
    EXPECT_EQ(texts.size(), size_t(kSaves));
    EXPECT_EQ(names_in(t / "backups").size(), size_t(kSaves));
}

TEST(Backups, NamesThatCouldLeaveTheFolderAreRefused) {
    TempDir t;
    // The last name is 121 characters long, one above the limit; the others break the rules on
    // separators, the leading dot or the allowed characters.
    const std::string bad[] = {"", "../x.json", "a/b.json", "a\\b.json", ".hidden", "x y.json", std::string(121, 'a')};
    for (const auto& name : bad) EXPECT_FALSE(stores::backup_save(t.path(), name, "{}")) << name;
    // Not even the folder may appear, since the name is checked before create_folders runs.
    EXPECT_FALSE(fs::exists(t / "backups"));
    EXPECT_FALSE(fs::exists(t / "x.json"));
}

TEST(RunEvents, AppendCreatesTheRunFileAndLoadReturnsEveryLine) {
    TempDir t;
    EXPECT_EQ(stores::run_events_load(t.path(), "r_abc123").value(), Json::array());
    // Loading a run that has no file answers an empty list and must not create the folder; only an
    // append does.
    EXPECT_FALSE(fs::exists(t / "runs"));
    ASSERT_TRUE(stores::run_events_append(t.path(), "r_abc123", R"({"type":"start"})"));
    ASSERT_TRUE(stores::run_events_append(t.path(), "r_abc123", R"({"type":"end"})"));
    EXPECT_TRUE(fs::is_regular_file(t / "runs" / "r_abc123.jsonl"));
    EXPECT_EQ(stores::run_events_load(t.path(), "r_abc123").value(),
              lines({R"({"type":"start"})", R"({"type":"end"})"}));
}

TEST(RunEvents, RunIdsThatCouldLeaveTheFolderAreRefused) {
    TempDir t;
    // The length 3 keeps the NUL inside "a\0b"; a plain literal would arrive as "a". "r..1" is
    // refused because two dots in a row are refused anywhere in an id.
    const std::string bad[] = {"../escape", "a/b", "..", "x\\y", std::string("a\0b", 3), "r..1"};
    for (const auto& id : bad) {
        EXPECT_FALSE(stores::run_events_append(t.path(), id, "{}")) << id;
        EXPECT_FALSE(stores::run_events_load(t.path(), id)) << id;
    }
    EXPECT_FALSE(fs::exists(t / "runs"));
    EXPECT_FALSE(fs::exists(t / "escape.jsonl"));
    EXPECT_TRUE(stores::valid_run_id("r_m3k2x9_ab12"));
}

TEST(Appends, ConcurrentWritersNeverInterleaveALine) {
    TempDir t;
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                // Lines long enough that a split write would show.
                std::string line =
                    std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(1000 + i * 7, char('a' + w));
                ASSERT_TRUE(stores::memory_append(t.path(), line));
            }
        });
    }
    for (auto& w : writers) w.join();
    auto got = stores::memory_load(t.path(), UINT64_MAX).value();
    ASSERT_EQ(got.size(), size_t(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto& j : got) {
        auto line = j.get<std::string>();
        int w = 0, i = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &w, &i), 2) << line.substr(0, 40);
        auto prefix = std::to_string(w) + ":" + std::to_string(i) + ":";
        ASSERT_EQ(line, prefix + std::string(1000 + i * 7, char('a' + w)));
        seen.insert(prefix);
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace
}  // namespace qv
