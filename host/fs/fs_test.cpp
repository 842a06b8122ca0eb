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

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(FsRead, ReadsUpToTheLimitAndMarksACutCharacter) {
    TempDir t;
    auto file = t.put("a.txt", "abcd€fg");
    struct Case {
        uint64_t limit;
        std::string text;
    };
    const Case cases[] = {
        {5, "abcd" + kReplacement},
        {6, "abcd" + kReplacement},
        {7, "abcd€"},
        {0, ""},
        {2'097'152, "abcd€fg"},
        {UINT64_MAX, "abcd€fg"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(file, c.limit).value(), c.text) << c.limit;
}

TEST(FsRead, DefaultLimitCutsLargeFilesAndAnExplicitOneReadsThemWhole) {
    TempDir t;
    std::string big(3 * 1024 * 1024, 'a');
    big[2'097'151] = 'Z';
    auto file = t.put("big.txt", big);
    auto head = read_text(file, 2'097'152).value().get<std::string>();
    EXPECT_EQ(head.size(), 2'097'152u);
    EXPECT_EQ(head.back(), 'Z');
    // A caller that must keep the whole file (appending) asks for more than it holds.
    EXPECT_EQ(read_text(file, UINT64_MAX).value().get<std::string>(), big);
}

TEST(FsRead, AFileWithoutAnEndStopsAtTheHostCap) {
    // The largest integer the Page can send: without the Host's own cap this grew the
    // Host's memory until allocation failed.
    auto text = read_text("/dev/zero", (uint64_t(1) << 53) - 1).value().get<std::string>();
    EXPECT_EQ(text.size(), kTextReadCap);
    EXPECT_EQ(text.find_first_not_of('\0'), std::string::npos);
}

TEST(FsRead, FolderAndMissingFileAreSystemErrors) {
    TempDir t;
    EXPECT_EQ(read_text(t.path(), 10).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_text(t / "missing", 10).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_base64(t / "missing").error(), "No such file or directory (os error 2)");
}

TEST(FsRead, NamedPipeWithoutAPeerNeverHangs) {
    TempDir t;
    auto fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_text(fifo, 100).value(), "");
    EXPECT_EQ(write_text(fifo, "x").error(), "No such device or address (os error 6)");
    EXPECT_FALSE(copy_to(fifo, t / "copy"));
}

TEST(FsWrite, CreatesParentsAndReplacesContent) {
    TempDir t;
    auto file = t / "a" / "b" / "c.txt";
    ASSERT_TRUE(write_text(file, "first version, longer"));
    ASSERT_TRUE(write_text(file, "中文"));
    EXPECT_EQ(read_file(file), "中文");

    // A bare name lands in the current folder.
    auto cwd = fs::current_path();
    fs::current_path(t.path());
    auto bare = write_text("bare.txt", "here");
    fs::current_path(cwd);
    ASSERT_TRUE(bare);
    EXPECT_EQ(read_file(t / "bare.txt"), "here");
}

TEST(FsWrite, ParentThatIsAFileFailsAndWritesNothing) {
    TempDir t;
    t.put("plain", "keep");
    auto written = write_text(t / "plain" / "x.txt", "data");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error "), std::string::npos);
    EXPECT_EQ(read_file(t / "plain"), "keep");
}

TEST(FsList, DescribesEntriesAndTreatsLinksAsNotFolders) {
    TempDir t;
    t.put("file.txt", "12345");
    fs::create_directory(t / "sub");
    fs::create_directory_symlink(t / "sub", t / "link");
    std::ofstream(t / "bad\xFFname") << "1";
    auto list = list_entries(t.path()).value();
    std::map<std::string, std::pair<bool, uint64_t>> seen;
    for (const auto& e : list) seen[e["name"]] = {e["is_dir"], e["size"]};
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["file.txt"], std::make_pair(false, uint64_t(5)));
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
    auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_EQ(st["modified_ms"].get<int64_t>(), expected_ms);
    EXPECT_EQ(stat_record(t.path())["size"], 0);
}

TEST(FileMeta, NamesSizesAndExistenceInInputOrder) {
    TempDir t;
    auto file = t.put("report.md", "1234");
    auto meta = meta_records({file.string(), "/", (t / "..").string(), (t / "gone.txt").string(),
                              t.path().string() + "/", "rel/name.txt/."});
    ASSERT_EQ(meta.size(), 6u);
    EXPECT_EQ(meta[0].dump(), Json({{"path", file.string()}, {"name", "report.md"}, {"size", 4}, {"exists", true}}).dump());
    EXPECT_EQ(meta[1]["name"], "/");
    EXPECT_EQ(meta[2]["name"], (t / "..").string());
    EXPECT_EQ(meta[3]["exists"], false);
    EXPECT_EQ(meta[3]["size"], 0);
    EXPECT_EQ(meta[3]["name"], "gone.txt");
    EXPECT_EQ(meta[4]["name"], t.path().filename().string());
    EXPECT_EQ(meta[5]["name"], "name.txt");
}

TEST(CopyFile, ReplacesTheTargetAndAnswersTheSize) {
    TempDir t;
    auto src = t.put("src.bin", std::string(100'000, 'q'));
    auto dst = t.put("dst.bin", "old content that is gone");
    fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(copy_to(src, dst).value(), 100'000);
    EXPECT_EQ(read_file(dst), read_file(src));
    EXPECT_TRUE((fs::status(dst).permissions() & fs::perms::owner_exec) != fs::perms::none);

    EXPECT_EQ(copy_to(src, t / "new" / "deep" / "c.bin").value(), 100'000);
    // Onto itself: the content survives.
    EXPECT_EQ(copy_to(src, src).value(), 100'000);
    EXPECT_EQ(read_file(src).size(), 100'000u);
    EXPECT_EQ(copy_to(t / "none", dst).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(copy_to(t / "new", dst).error(), "Is a directory (os error 21)");
}

TEST(ReadFileB64, EncodesUpToTwentyMebibytes) {
    TempDir t;
    EXPECT_EQ(read_base64(t.put("s", std::string("\xFB\xFF\x00hi", 5))).value(), "+/8AaGk=");
    std::string exact(20 * 1024 * 1024, '\x01');
    auto ok = read_base64(t.put("exact", exact));
    ASSERT_TRUE(ok);
    EXPECT_EQ(base64_decode(ok->get<std::string>()).value(), exact);
    EXPECT_EQ(read_base64(t.put("over", exact + "x")).error(), "file too large");
}

class FsSearch : public ::testing::Test {
protected:
    TempDir t;
    std::set<std::string> found(const std::string& query, uint64_t limit = 100) {
        std::set<std::string> out;
        for (const auto& p : search_files(t.path().string(), query, limit)) out.insert(p.get<std::string>());
        return out;
    }
    std::string at(const std::string& rel) { return (t / rel).string(); }
};

TEST_F(FsSearch, StopsAtTheLimitEvenInsideASubfolder) {
    t.put("one_match.txt");
    for (int i = 0; i < 9; ++i) t.put("sub/match" + std::to_string(i) + ".txt");
    EXPECT_EQ(search_files(t.path().string(), "MATCH", 3).size(), 3u);
    EXPECT_EQ(search_files(t.path().string(), "match", 100).size(), 10u);
    EXPECT_EQ(search_files(t.path().string(), "match", 0).size(), 0u);
}

TEST_F(FsSearch, SkipsToolFoldersButNotFilesWithTheirNames) {
    t.put("node_modules/pkg/dist.js");
    t.put(".git/dist.txt");
    t.put("target/dist.o");
    t.put("dist/inside.txt");
    t.put("src/dist");
    t.put("Target/dist.md");  // the skip is case-sensitive
    EXPECT_EQ(found("dist"), (std::set<std::string>{at("src/dist"), at("Target/dist.md")}));
}

TEST_F(FsSearch, ReadsSixLevelsBelowTheRootAndNoDeeper) {
    t.put("1/2/3/4/5/6/deep.txt");
    t.put("1/2/3/4/5/6/7/deeper.txt");
    EXPECT_EQ(found("deep"), (std::set<std::string>{at("1/2/3/4/5/6/deep.txt")}));
}

TEST_F(FsSearch, MatchesCaseInsensitivelyFollowsLinksAndListsOnlyFiles) {
    t.put("Docs/ÄRGER.TXT");
    t.put("Docs/Notes.MD");
    t.put("real/linked.md");
    fs::create_directory_symlink(t / "real", t / "alias");
    fs::create_directory(t / "notes-folder");
    EXPECT_EQ(found("ärger"), (std::set<std::string>{at("Docs/ÄRGER.TXT")}));
    EXPECT_EQ(found("NOTES"), (std::set<std::string>{at("Docs/Notes.MD")}));
    EXPECT_EQ(found("linked"), (std::set<std::string>{at("real/linked.md"), at("alias/linked.md")}));
    EXPECT_EQ(found("").size(), 4u);
    EXPECT_TRUE(search_files((t / "missing").string(), "", 10).empty());
}

}  // namespace
}  // namespace qv
