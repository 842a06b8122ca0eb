// Cases that need POSIX facilities (named pipes, /dev/zero, symbolic links, mode bits) or name
// errno texts; the Windows test run leaves them out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "bridge/base64.h"
#include "fs/info.h"
#include "fs/read.h"
#include "fs/search.h"
#include "fs/write.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// The UTF-8 bytes of U+FFFD, which the lossy conversion puts in place of invalid bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// With no writer at the other end the pipe must read as empty at once, and with no reader a write
// must fail with ENXIO (6), as a non-blocking open does. A blocking open would wait forever in
// either case.
TEST(FsRead, NamedPipeWithoutAPeerNeverHangs) {
    TempDir t;
    auto fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_text(fifo, 100).value(), "");
    EXPECT_EQ(write_text(fifo, "x").error(), "No such device or address (os error 6)");
    EXPECT_FALSE(copy_to(fifo, t / "copy"));
}

TEST(FsRead, AFileWithoutAnEndStopsAtTheHostCap) {
    // The largest integer the Page can send: without the Host's own cap this grew the
    // Host's memory until allocation failed.
    auto text = read_text("/dev/zero", (uint64_t(1) << 53) - 1).value().get<std::string>();
    // read_text takes the smaller of the limit and its cap, so 2^53 - 1 shrinks to 64 * 1024 *
    // 1024 = 67108864 bytes. NUL is valid UTF-8, so the conversion keeps the length.
    EXPECT_EQ(text.size(), kTextReadCap);
    EXPECT_EQ(text.find_first_not_of('\0'), std::string::npos);
}

TEST(FsRead, FolderAndMissingFileAreSystemErrors) {
    TempDir t;
    EXPECT_EQ(read_text(t.path(), 10).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_text(t / "missing", 10).error(), "No such file or directory (os error 2)");
    // Both readers pass the platform's error through wire_error, so a missing file gives the same
    // text from either.
    EXPECT_EQ(read_base64(t / "missing").error(), "No such file or directory (os error 2)");
}

TEST(FsList, DescribesEntriesAndTreatsLinksAsNotFolders) {
    TempDir t;
    t.put("file.txt", "12345");
    fs::create_directory(t / "sub");
    fs::create_directory_symlink(t / "sub", t / "link");
    // The byte 0xFF never occurs in UTF-8, and the escape ends before "name" because n is no hex
    // digit. The file system has to accept such a name for this test to work.
    std::ofstream(t / "bad\xFFname") << "1";
    auto list = list_entries(t.path()).value();
    std::map<std::string, std::pair<bool, uint64_t>> seen;
    for (const auto& e : list) seen[e["name"]] = {e["is_dir"], e["size"]};
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["file.txt"], std::make_pair(false, uint64_t(5)));
    // A folder answers size 0, not the size the system keeps for the directory itself.
    EXPECT_EQ(seen["sub"], std::make_pair(true, uint64_t(0)));
    EXPECT_FALSE(seen["link"].first);
    EXPECT_TRUE(seen.contains("bad" + kReplacement + "name"));

    EXPECT_EQ(list_entries(t / "file.txt").error(), "Not a directory (os error 20)");
    EXPECT_EQ(list_entries(t / "nope").error(), "No such file or directory (os error 2)");
}

TEST(FsStat, MissingPathIsDataNotAnError) {
    TempDir t;
    auto file = t.put("f.txt", "hello");
    EXPECT_EQ(stat_record(t / "missing").dump(), R"({"exists":false,"size":0,"modified_ms":0})");
    auto st = stat_record(file);
    EXPECT_TRUE(st["exists"]);
    EXPECT_EQ(st["size"], 5);
    auto mtime = fs::last_write_time(file);
    // file_clock may count from another epoch, so the time is moved to the system clock before it
    // is cut to whole milliseconds.
    auto expected_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
            .count();
    EXPECT_EQ(st["modified_ms"].get<int64_t>(), expected_ms);
    EXPECT_EQ(stat_record(t.path())["size"], 0);
}

TEST(CopyFile, ReplacesTheTargetAndAnswersTheSize) {
    TempDir t;
    auto src = t.put("src.bin", std::string(100'000, 'q'));
    auto dst = t.put("dst.bin", "old content that is gone");
    // The execute bit is set on the source alone, to show that the mode travels with the content
    // even onto a target that already exists.
    fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(copy_to(src, dst).value(), 100'000);
    EXPECT_EQ(read_file(dst), read_file(src));
    EXPECT_TRUE((fs::status(dst).permissions() & fs::perms::owner_exec) != fs::perms::none);

    EXPECT_EQ(copy_to(src, t / "new" / "deep" / "c.bin").value(), 100'000);
    // Onto itself: the content survives.
    EXPECT_EQ(copy_to(src, src).value(), 100'000);
    // Truncating the target before reading would leave 0 bytes here, since source and target are
    // one file.
    EXPECT_EQ(read_file(src).size(), 100'000u);
    EXPECT_EQ(copy_to(t / "none", dst).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(copy_to(t / "new", dst).error(), "Is a directory (os error 21)");
}

// Collects results into a set, because the search answers in the system's folder order, which a
// test cannot rely on. The set also folds duplicates, so a path returned twice would not be
// noticed.
class FsSearchLinks : public ::testing::Test {
protected:
    TempDir t;
    std::set<std::string> found(const std::string& query, uint64_t limit = 100) {
        std::set<std::string> out;
        for (const auto& p : search_files(t.path().string(), query, limit)) out.insert(p.get<std::string>());
        return out;
    }
    std::string at(const std::string& rel) { return (t / rel).string(); }
};

TEST_F(FsSearchLinks, MatchesCaseInsensitivelyFollowsLinksAndListsOnlyFiles) {
    t.put("Docs/ÄRGER.TXT");
    t.put("Docs/Notes.MD");
    t.put("real/linked.md");
    fs::create_directory_symlink(t / "real", t / "alias");
    fs::create_directory(t / "notes-folder");
    // Ä is not ASCII, so this name goes through the full lower-casing in matches and not through
    // its byte loop.
    EXPECT_EQ(found("ärger"), (std::set<std::string>{at("Docs/ÄRGER.TXT")}));
    EXPECT_EQ(found("NOTES"), (std::set<std::string>{at("Docs/Notes.MD")}));
    // The link's target is a sibling and not an ancestor, so the folder is read under both names.
    EXPECT_EQ(found("linked"), (std::set<std::string>{at("real/linked.md"), at("alias/linked.md")}));
    // An empty query matches every file: the two in Docs and linked.md under two paths. The empty
    // folder adds nothing.
    EXPECT_EQ(found("").size(), 4u);
    EXPECT_TRUE(search_files((t / "missing").string(), "", 10).empty());
}

// Links back up the tree once made a search that never answered: seven loops, seven levels.
TEST_F(FsSearchLinks, LinksBackUpTheTreeAreNotFollowedRoundAgain) {
    t.put("x.txt");
    t.put("sub/y.txt");
    // Three kinds of loop: the root inside itself, sub inside itself, and a relative ".." that
    // resolves from sub to the root. The canonical path of each is already in the chain of open
    // folders, so visit returns before scanning it.
    for (int i = 0; i < 7; ++i) {
        fs::create_directory_symlink(t.path(), t / ("root-" + std::to_string(i)));
        fs::create_directory_symlink(t / "sub", t / "sub" / ("self-" + std::to_string(i)));
        fs::create_directory_symlink("..", t / "sub" / ("up-" + std::to_string(i)));
    }
    // A limit of 1000 is far above the two expected files, so extra finds would show up and not be
    // cut off.
    EXPECT_EQ(found("", 1000), (std::set<std::string>{at("x.txt"), at("sub/y.txt")}));
}

}  // namespace
}  // namespace qv
