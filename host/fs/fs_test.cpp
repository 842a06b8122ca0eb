/*
 * Exercises the file functions directly, without going through the command table. A test builds
 * its files in a temporary folder of its own, calls one function and compares the Json or the
 * error text with what the disk should hold. The cases sit mostly at the edges: a limit inside a
 * character, a size one byte past the cap, a folder one level too deep. Expected search paths are
 * built with the system's own separator.
 */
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
#include "platform/system_info.h"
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
    // The euro sign fills bytes 4 to 6. Limits 5 and 6 keep one or two of its three bytes, and
    // either remnant becomes a single U+FFFD; limit 7 reaches its end.
    const Case cases[] = {
        {5, "abcd" + kReplacement}, {6, "abcd" + kReplacement}, {7, "abcd€"}, {0, ""},
        {2'097'152, "abcd€fg"},     {UINT64_MAX, "abcd€fg"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(file, c.limit).value(), c.text) << c.limit;
}

TEST(FsRead, DefaultLimitCutsLargeFilesAndAnExplicitOneReadsThemWhole) {
    TempDir t;
    std::string big(3 * 1024 * 1024, 'a');
    // Index 2097151 is the last byte inside a limit of 2097152, so finding Z at the end shows the
    // cut falls exactly there.
    big[2'097'151] = 'Z';
    auto file = t.put("big.txt", big);
    auto head = read_text(file, 2'097'152).value().get<std::string>();
    EXPECT_EQ(head.size(), 2'097'152u);
    EXPECT_EQ(head.back(), 'Z');
    // A caller that must keep the whole file (appending) asks for more than it holds.
    EXPECT_EQ(read_text(file, UINT64_MAX).value().get<std::string>(), big);
}

TEST(FsWrite, CreatesParentsAndReplacesContent) {
    TempDir t;
    auto file = t / "a" / "b" / "c.txt";
    ASSERT_TRUE(write_text(file, "first version, longer"));
    // The second text is only six bytes long, so leftovers of the first would show if the file
    // were not truncated.
    ASSERT_TRUE(write_text(file, "中文"));
    EXPECT_EQ(read_file(file), "中文");

    // A bare name lands in the current folder.
    auto cwd = fs::current_path();
    fs::current_path(t.path());
    // A bare name has an empty parent path, so there is no folder to create.
    auto bare = write_text("bare.txt", "here");
    // The current folder belongs to the whole process. It is put back before the assertion, which
    // could leave the test early.
    fs::current_path(cwd);
    ASSERT_TRUE(bare);
    EXPECT_EQ(read_file(t / "bare.txt"), "here");
}

TEST(FsWrite, ParentThatIsAFileFailsAndWritesNothing) {
    TempDir t;
    t.put("plain", "keep");
    auto written = write_text(t / "plain" / "x.txt", "data");
    ASSERT_FALSE(written);
    // Only the common part of the message is compared, as number and wording depend on the system.
    EXPECT_NE(written.error().find("(os error "), std::string::npos);
    EXPECT_EQ(read_file(t / "plain"), "keep");
}

TEST(FileMeta, NamesSizesAndExistenceInInputOrder) {
    TempDir t;
    auto file = t.put("report.md", "1234");
    // A path with no last component ("/" or one ending in "..") keeps its whole text as the name,
    // while a trailing "/" or "/." is dropped before the name is taken.
    auto meta = meta_records({file.string(), "/", (t / "..").string(), (t / "gone.txt").string(),
                              t.path().string() + "/", "rel/name.txt/."});
    ASSERT_EQ(meta.size(), 6u);
    EXPECT_EQ(meta[0].dump(),
              Json({{"path", file.string()}, {"name", "report.md"}, {"size", 4}, {"exists", true}}).dump());
    EXPECT_EQ(meta[1]["name"], "/");
    EXPECT_EQ(meta[2]["name"], (t / "..").string());
    EXPECT_EQ(meta[3]["exists"], false);
    EXPECT_EQ(meta[3]["size"], 0);
    EXPECT_EQ(meta[3]["name"], "gone.txt");
    EXPECT_EQ(meta[4]["name"], t.path().filename().string());
    EXPECT_EQ(meta[5]["name"], "name.txt");
}

TEST(ReadFileB64, EncodesUpToTwentyMebibytes) {
    TempDir t;
    // The length is given because the text holds a NUL, which would end the bare literal. FB FF 00
    // becomes "+/8A", covering both special characters of the standard alphabet, and the two
    // letters left over need one "=".
    EXPECT_EQ(read_base64(t.put("s", std::string("\xFB\xFF\x00hi", 5))).value(), "+/8AaGk=");
    std::string exact(20 * 1024 * 1024, '\x01');
    auto ok = read_base64(t.put("exact", exact));
    ASSERT_TRUE(ok);
    EXPECT_EQ(base64_decode(ok->get<std::string>()).value(), exact);
    // One byte more than 20971520 is what read_base64 asks for at most, and enough for it to
    // refuse.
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
    // Search results carry the system's separator, so the expected path is converted to match on
    // Windows.
    std::string at(const std::string& rel) { return (t / fs::path(rel).make_preferred()).string(); }
};

TEST_F(FsSearch, StopsAtTheLimitEvenInsideASubfolder) {
    t.put("one_match.txt");
    for (int i = 0; i < 9; ++i) t.put("sub/match" + std::to_string(i) + ".txt");
    // At most one match lies outside sub, so the limit is reached inside it, and the stop must
    // carry back up to the root's scan.
    EXPECT_EQ(search_files(t.path().string(), "MATCH", 3).size(), 3u);
    EXPECT_EQ(search_files(t.path().string(), "match", 100).size(), 10u);
    // With limit 0 the search counts as full before the first folder is read.
    EXPECT_EQ(search_files(t.path().string(), "match", 0).size(), 0u);
}

TEST_F(FsSearch, SkipsToolFoldersButNotFilesWithTheirNames) {
    t.put("node_modules/pkg/dist.js");
    t.put(".git/dist.txt");
    t.put("target/dist.o");
    t.put("dist/inside.txt");
    // The name list is checked for folders only, so a plain file called dist is still found.
    t.put("src/dist");
    // The skip is case-sensitive where names are: on Windows "Target" is the same folder.
    const bool names_have_case = std::string_view(platform::platform_name()) != "windows";
    if (names_have_case) t.put("Target/dist.md");
    std::set<std::string> expected{at("src/dist")};
    if (names_have_case) expected.insert(at("Target/dist.md"));
    EXPECT_EQ(found("dist"), expected);
}

TEST_F(FsSearch, ReadsSixLevelsBelowTheRootAndNoDeeper) {
    t.put("1/2/3/4/5/6/deep.txt");
    t.put("1/2/3/4/5/6/7/deeper.txt");
    // The root is depth 0, so folder 6 is read at depth 6 while folder 7 would be depth 7, where
    // visit returns. Both names contain the query, so depth alone keeps the second out.
    EXPECT_EQ(found("deep"), (std::set<std::string>{at("1/2/3/4/5/6/deep.txt")}));
}

}  // namespace
}  // namespace qv
