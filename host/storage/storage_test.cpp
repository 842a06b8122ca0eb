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
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

using test::names_in;
using test::TempDir;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

TEST(DiskLines, ReadsFieldsAndSkipsMalformedLines) {
    auto disks = parse_disk_lines(
        "C:\\|10737418240|107374182400\r\n"
        "D:|abc|100\n"
        "E:|1|2|3\n"
        "F:|1\n"
        "G:| +5 |18446744073709551616\n"
        "H:|-5|+\n"
        "I:\\\\|++5|");
    // Of the seven lines, E has three bars and F has one, so both are dropped. A bad number does
    // not drop its line: "abc", "-5", "+" and "++5" read as 0.
    ASSERT_EQ(disks.size(), 5u);
    EXPECT_EQ(disks[0].letter, "C:");
    EXPECT_DOUBLE_EQ(disks[0].free_gb, 10.0);
    EXPECT_DOUBLE_EQ(disks[0].total_gb, 100.0);
    EXPECT_EQ(disks[1].letter, "D:");
    EXPECT_DOUBLE_EQ(disks[1].free_gb, 0.0);
    EXPECT_DOUBLE_EQ(disks[1].total_gb, 100 / kGiB);
    EXPECT_EQ(disks[2].letter, "G:");
    EXPECT_DOUBLE_EQ(disks[2].free_gb, 5 / kGiB);
    EXPECT_DOUBLE_EQ(disks[2].total_gb, 0.0);  // past 2^64-1
    EXPECT_DOUBLE_EQ(disks[3].free_gb, 0.0);
    EXPECT_DOUBLE_EQ(disks[3].total_gb, 0.0);
    EXPECT_EQ(disks[4].letter, "I:");
    EXPECT_DOUBLE_EQ(disks[4].free_gb, 0.0);
}

TEST(ChooseDisk, MostFreeSpaceAboveTwoGigabytesLaterOnTie) {
    struct Case {
        std::vector<double> free;
        std::optional<size_t> chosen;
    };
    const Case cases[] = {
        {{10, 300}, 1}, {{2.0, 1}, std::nullopt}, {{50, 50}, 1}, {{80, 20, 80, 3}, 2}, {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<DiskRecord> disks;
        for (double f : c.free) disks.push_back({"d", f, 1000});
        EXPECT_EQ(choose_disk(disks), c.chosen);
    }
}

TEST(WorkingRoot, ComputedOnceAndSharedByConcurrentCallers) {
    StorageState state;
    std::atomic<int> runs = 0;
    auto slow = [&]() -> RootResult {
        ++runs;
        // The pause makes it likely that the second thread arrives while the first is still
        // computing. The checks hold for other timings too, since a late caller is served from the
        // stored root.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::filesystem::path("/data/Quvera");
    };
    RootResult a, b;
    std::thread t1([&] { a = cached_working_root(state, slow); });
    std::thread t2([&] { b = cached_working_root(state, slow); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "/data/Quvera");
    EXPECT_EQ(*b, "/data/Quvera");
    EXPECT_EQ(cached_working_root(state, slow).value(), "/data/Quvera");
    EXPECT_EQ(runs, 1);
}

TEST(WorkingRoot, FailureIsReportedAndRetried) {
    StorageState state;
    int runs = 0;
    auto flaky = [&]() -> RootResult {
        if (++runs == 1) return std::unexpected(std::string("disk query failed"));
        return std::filesystem::path("/home/u/Quvera");
    };
    // The first error must not be stored: the second call has to run the computation again, which
    // brings `runs` to 2.
    EXPECT_EQ(cached_working_root(state, flaky).error(), "disk query failed");
    EXPECT_EQ(cached_working_root(state, flaky).value(), "/home/u/Quvera");
    EXPECT_EQ(runs, 2);
}

TEST(WorkingRoot, RealComputationCreatesTheSubfolders) {
    // A home on the disk the tests run from, so the root lands inside it.
    TempDir home(std::filesystem::current_path());
    // The lambda limits home_var to the computation itself, so it is gone before the checks run.
    auto root = [&] {
        test::EnvVar home_var("HOME", home.path().string());
        return compute_working_root();
    }();
    ASSERT_TRUE(root) << root.error();
    for (const char* sub : {"downloads", "backups", "skills", "site"})
        EXPECT_TRUE(std::filesystem::is_directory(*root / sub)) << *root / sub;
    EXPECT_EQ(root->filename() == "Quvera" || *root == ".quvera", true) << *root;
    // The fallback root is a relative path, so it was created in the current folder, outside
    // `home`, and has to be removed here.
    if (*root == ".quvera") std::filesystem::remove_all(".quvera");
}

TEST(Settings, SavedTextLoadsBackByteForByte) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir.path()).value(), "");
    const std::string texts[] = {
        R"({"theme":"dark","model":"gpt"})",
        "",
        "  leading space, CRLF\r\n中文设置 🙂\n",
        std::string(300'000, 'x') + "end",
    };
    // Each text overwrites the one before. Saving the empty text after a longer one shows that no
    // old bytes remain, and the folder listing shows that no temporary file stays behind.
    for (const auto& text : texts) {
        ASSERT_TRUE(save_settings(dir.path(), text));
        EXPECT_EQ(load_settings(dir.path()).value(), text);
        EXPECT_EQ(test::read_file(dir / "settings.json"), text);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
    }
}

TEST(Settings, ConcurrentSavesAllSucceedAndOneTextWinsWhole) {
    TempDir dir;
    constexpr int kSessions = 8, kSaves = 25;
    // Each session pads with its own letter and each save has its own length, from 2000 to 2888
    // characters, so a mixture of two saves would match none of the texts.
    auto text_of = [](int session, int save) {
        return "{\"session\":" + std::to_string(session) + ",\"save\":" + std::to_string(save) + ",\"pad\":\"" +
               std::string(size_t(2000 + 37 * save), char('a' + session)) + "\"}";
    };
    // Holds every thread until all eight are ready, so that the saves really overlap.
    std::latch go(kSessions);
    // One list per session, so the threads can record errors without a lock.
    std::vector<std::string> failures[kSessions];
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.emplace_back([&, s] {
            go.arrive_and_wait();
            for (int i = 0; i < kSaves; ++i)
                if (auto r = save_settings(dir.path(), text_of(s, i)); !r) failures[s].push_back(r.error());
        });
    for (auto& t : sessions) t.join();
    // The message is built only when the check fails, so front() is not called on an empty list.
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.size() << " failed, first: " << f.front();
    auto final_text = load_settings(dir.path()).value().get<std::string>();
    bool is_a_written_text = false;
    // A session's saves run in order, so whichever save lands last overall must be the final one
    // of some session.
    for (int s = 0; s < kSessions; ++s) is_a_written_text |= final_text == text_of(s, kSaves - 1);
    EXPECT_TRUE(is_a_written_text) << final_text.substr(0, 40);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(Settings, TextThatIsNotUtf8FailsToLoad) {
    TempDir dir;
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The file is written
    // directly, bypassing save_settings.
    ASSERT_TRUE(platform::write_file(dir / "settings.json", "{\"a\":\"\xC3\x28\"}"));
    EXPECT_EQ(load_settings(dir.path()).error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace qv
