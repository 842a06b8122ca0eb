#include "platform/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/system_info.h"
#include "platform/windows/wide.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using win::narrow;

// Sorted by bytes, because a listing promises no order, so callers can compare with a fixed
// vector: "b.txt" comes before "文件.txt". A failed listing marks the test as failed and still
// returns whatever names were gathered.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    EXPECT_TRUE(list_folder(dir, [&](const ListedEntry& e) { names.emplace_back(e.name); }));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, ChineseNamesThroughEveryCall) {
    TempDir tmp;
    const fs::path dir = tmp / L"资料" / L"子目录";
    ASSERT_TRUE(create_folders(dir));
    ASSERT_TRUE(create_folders(dir)) << "an existing folder is success";
    const fs::path file = dir / L"笔记.txt";

    ASSERT_TRUE(write_file(file, "第一行\n"));
    ASSERT_TRUE(append_record(file, "第二行\n"));
    EXPECT_EQ(read_prefix(file, 1 << 20).value(), "第一行\n第二行\n");
    EXPECT_EQ(read_prefix(file, 3).value(), "第");

    ASSERT_TRUE(replace_contents(file, "新内容"));
    auto copied = platform::copy_file(file, dir / L"副本.txt");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, 9u);
    EXPECT_EQ(read_prefix(dir / L"副本.txt", 100).value(), "新内容");

    auto status = path_status(file);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->is_dir);
    EXPECT_EQ(status->size, 9u);
    EXPECT_NEAR(double(status->modified_ms), double(unix_time_ms()), 60'000.0);
    EXPECT_TRUE(path_status(tmp / L"资料").value().is_dir);

    ASSERT_TRUE(create_folders(dir / L"更深"));
    std::vector<std::tuple<std::string, bool, uint64_t>> listed;
    ASSERT_TRUE(list_folder(dir, [&](const ListedEntry& e) { listed.emplace_back(e.name, e.is_dir, e.size); }));
    std::sort(listed.begin(), listed.end());
    decltype(listed) expected = {{"副本.txt", false, 9}, {"更深", true, 0}, {"笔记.txt", false, 9}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // The walk takes its folder as UTF-8 text and its answers join back into usable paths.
    const std::string dir_text = narrow(dir.native());
    std::set<std::pair<std::string, bool>> scanned;
    EXPECT_TRUE(scan_folder(dir_text, [&](std::string_view name, bool is_dir) {
        scanned.emplace(std::string(name), is_dir);
        return true;
    }));
    EXPECT_EQ(scanned,
              (std::set<std::pair<std::string, bool>>{{"副本.txt", false}, {"更深", true}, {"笔记.txt", false}}));
    EXPECT_EQ(read_prefix(utf8_path(join_path(dir_text, "笔记.txt")), 100).value(), "新内容");

    int seen = 0;
    EXPECT_FALSE(scan_folder(dir_text, [&](std::string_view, bool) { return ++seen < 2; })) << "stopped early";
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(scan_folder(dir_text + "\\不存在", [](std::string_view, bool) { return true; }));
}

TEST(Files, PathsLongerThanMaxPathAndRelativePaths) {
    TempDir tmp;
    fs::path deep = tmp.path();
    // Each level has 8 + 20 = 28 characters plus a separator, so twelve levels add 348 to the
    // temporary path, well over the 260 of MAX_PATH. The changing letter gives each level its own
    // name.
    for (int i = 0; i < 12; ++i) deep /= L"很长的文件夹名称" + std::wstring(20, wchar_t(L'a' + i));
    ASSERT_GT(deep.native().size(), size_t(MAX_PATH));
    ASSERT_TRUE(create_folders(deep)) << create_folders(deep).error();
    const fs::path file = deep / L"文件.txt";
    ASSERT_TRUE(write_file(file, "x"));
    ASSERT_TRUE(replace_contents(file, "long"));
    ASSERT_TRUE(append_record(file, "more\n"));
    // The replaced text has no final newline, so append_record has to add one before its record: 4
    // + 1 + 5 = 10 bytes, the size checked next.
    EXPECT_EQ(read_prefix(file, 100).value(), "long\nmore\n");
    EXPECT_EQ(path_status(file).value().size, 10u);
    EXPECT_EQ(platform::copy_file(file, deep / L"b.txt").value(), 10u);
    EXPECT_EQ(folder_names(deep), (std::vector<std::string>{"b.txt", "文件.txt"}));

    // Relative paths resolve against the current folder, through ".." too.
    auto before = current_folder();
    // The current folder belongs to the process, so the old one is kept for restoring at the end.
    // Windows also refuses to delete a folder that is still current, which would hinder the
    // removal of the temporary folder.
    ASSERT_TRUE(before);
    ASSERT_TRUE(::SetCurrentDirectoryW(tmp.path().c_str()));
    auto here = current_folder();
    ASSERT_TRUE(here);
    EXPECT_TRUE(fs::equivalent(*here, tmp.path()));
    EXPECT_TRUE(create_folders(L"相对\\甲"));
    EXPECT_TRUE(write_file(L"相对\\甲\\..\\乙.txt", "rel"));
    EXPECT_EQ(read_prefix(tmp / L"相对" / L"乙.txt", 10).value(), "rel");
    // Even without the temporary root this path has 12 * 28 + 11 = 347 characters, so it tests a
    // relative path that is itself too long for MAX_PATH.
    fs::path relative_deep = fs::relative(deep, tmp.path());
    EXPECT_EQ(read_prefix(relative_deep / L"文件.txt", 4).value(), "long");
    ::SetCurrentDirectoryW(before->c_str());
}

TEST(Files, ReplaceLeavesOldOrNewWholeAndNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp / L"设置.json";
    // Each text has its own letter and length, so a mixture, a cut-off text or an empty file
    // equals none of the three.
    const std::string texts[] = {std::string(100'000, 'a'), std::string(3, 'b'), std::string(70'000, 'c')};
    ASSERT_TRUE(write_file(file, texts[0]));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            auto got = read_prefix(file, 1 << 20);
            // A read that fails is not counted; only a successful read with foreign contents is
            // torn. The limit of 1 MiB exceeds the longest text, so the reader itself never cuts
            // one short.
            if (got && std::find(std::begin(texts), std::end(texts), *got) == std::end(texts)) ++torn;
            // Readers come and go; one that never lets go would block a save on systems
            // without the POSIX rename (and on Wine).
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 30; ++i) {
                // At the same step the three writers save different texts: for i = 0, writer 0
                // takes text 0, writer 1 text 1 and writer 2 text 2. Overlapping saves therefore
                // really compete.
                auto saved = replace_contents(file, texts[(w + i) % 3]);
                EXPECT_TRUE(saved) << saved.error();
            }
        });
    // Writers are joined before the reader is told to stop, so reading covers the whole period of
    // the saves, and torn is final once the reader has been joined.
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"设置.json"});

    // A save that cannot land (a folder holds the name) fails and cleans up after itself.
    ASSERT_TRUE(create_folders(tmp / L"占位"));
    // The new contents can be written, but the final rename cannot replace a folder. That is why
    // the error must name MoveFileExW, and why the listing afterwards must show no leftover.
    auto blocked = replace_contents(tmp / L"占位", "data");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().call, "MoveFileExW");
    EXPECT_EQ(folder_names(tmp.path()), (std::vector<std::string>{"占位", "设置.json"}));
}

TEST(Files, ConcurrentAppendsKeepRecordsWholeAndMendATornLine) {
    TempDir tmp;
    const fs::path log = tmp / L"记录.log";
    ASSERT_TRUE(write_file(log, "cut short"));
    constexpr int kThreads = 6, kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Records of very different lengths make an interleaving show.
                std::string record =
                    std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(size_t(i * 37 % 3000), 'x');
                ASSERT_TRUE(append_record(log, record + "\n"));
            }
        });
    for (auto& t : threads) t.join();

    auto text = read_prefix(log, 1 << 30).value();
    std::set<std::string> records;
    size_t start = 0, lines = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
        std::string line = text.substr(start, nl - start);
        if (lines == 0) {
            EXPECT_EQ(line, "cut short");
            continue;
        }
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &t, &i), 2) << line.substr(0, 40);
        EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(size_t(i * 37 % 3000), 'x'));
        records.insert(line.substr(0, line.find(':', line.find(':') + 1)));
    }
    EXPECT_EQ(start, text.size()) << "the file ends with a whole record";
    EXPECT_EQ(records.size(), size_t(kThreads * kEach));
}

TEST(Files, FailuresNameTheCallAndTheWindowsCode) {
    TempDir tmp;
    const fs::path missing = tmp / L"没有";
    struct Case {
        const char* what;
        Error got;
        const char* call;
        int code;
    };
    // Outcomes of different value types are reduced to their Error, so they fit in one table; an
    // unexpected success becomes a default Error.
    auto error_of = [](auto outcome) { return outcome ? Error{} : outcome.error(); };
    ASSERT_TRUE(create_folders(tmp / L"目录"));
    // The calls run while the table is built. Opening a missing name in an existing folder gives
    // "file not found", whereas searching or creating inside a missing folder gives "path not
    // found".
    const Case cases[] = {
        {"read missing", error_of(read_prefix(missing, 10)), "CreateFileW", ERROR_FILE_NOT_FOUND},
        {"status missing", error_of(path_status(missing)), "CreateFileW", ERROR_FILE_NOT_FOUND},
        {"list missing", error_of(list_folder(missing, [](const ListedEntry&) {})), "FindFirstFileExW",
         ERROR_PATH_NOT_FOUND},
        {"write into missing folder", error_of(write_file(missing / L"f", "x")), "CreateFileW", ERROR_PATH_NOT_FOUND},
        {"copy a folder", error_of(platform::copy_file(tmp / L"目录", tmp / L"f")), "CreateFileW", 336},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.fault, Fault::System) << c.what;
        EXPECT_EQ(c.got.call, c.call) << c.what;
        EXPECT_EQ(c.got.code, c.code) << c.what;
    }
}

TEST(Files, CopyOntoItselfKeepsTheContents) {
    TempDir tmp;
    const fs::path file = tmp.put("same.txt", "keep me");
    // The extra "." makes the two paths differ as text though they name one file, so comparing
    // spellings would not notice. Emptying the target before reading the source would lose the 7
    // bytes.
    EXPECT_EQ(platform::copy_file(file, tmp / "." / "same.txt").value(), 7u);
    EXPECT_EQ(read_prefix(file, 100).value(), "keep me");
}

TEST(Files, JoinPathUsesBackslash) {
    std::tuple<std::string, std::string, std::string> cases[] = {
        {"C:\\a", "b", "C:\\a\\b"},     {"C:\\", "b", "C:\\b"}, {"C:/a/", "b", "C:/a/b"}, {"", "b", "b"},
        {"目录", "文件", "目录\\文件"},
    };
    for (const auto& [dir, name, joined] : cases) EXPECT_EQ(join_path(dir, name), joined);
}

}  // namespace
}  // namespace qv::platform
