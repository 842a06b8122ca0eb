// Files from the phone: name cleaning, free names, the size bound and folder fallback.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "bridge/base64.h"
#include "relay/save_file.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv::relay {
namespace {

namespace fs = std::filesystem;

TEST(PhoneFileName, IsCleanedOrRefused) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"..report..pdf..", "report..pdf"},
        {"a/b", "a_b"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {" \t notes.txt \u3000", "notes.txt"},
        {"a\x01"
         "b.txt",
         "a_b.txt"},
        {"...", std::nullopt},
        {"  ", std::nullopt},
        {std::string(180, 'x'), std::string(180, 'x')},
        {std::string(181, 'x'), std::nullopt},
        {std::string(174, 'x') + "\xe4\xbd\xa0\xe5\xa5\xbd", std::string(174, 'x') + "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {std::string(175, 'x') + "\xe4\xbd\xa0\xe5\xa5\xbd", std::nullopt},  // bytes count, not characters
    };
    for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.in;
}

class PhoneFileTest : public ::testing::Test {
protected:
    // Declared before `root`, which is initialised from it.
    test::TempDir temp;
    const fs::path root = temp.path();
};

TEST_F(PhoneFileTest, NeverOverwritesAnExistingFile) {
    auto dir = root / "Quvera-Remote";
    std::vector<fs::path> folders{dir};
    struct Case {
        std::string name, content, saved_as;
    } cases[] = {
        {"notes.txt", "one", "notes.txt"},        {"notes.txt", "two", "notes (1).txt"},
        {"notes.txt", "three", "notes (2).txt"},  {"README", "r1", "README"},
        {"README", "r2", "README (1)"},           {"..report..pdf..", "p", "report..pdf"},
        {"report..pdf", "p2", "report. (1).pdf"},
    };
    for (const auto& c : cases) {
        auto saved = save_phone_file(c.name, "  " + base64_encode(c.content) + "\n", folders);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->get<std::string>(), (dir / c.saved_as).string());
        EXPECT_EQ(test::read_file(dir / c.saved_as), c.content);
    }
}

TEST_F(PhoneFileTest, RefusesBadInputWithItsOwnText) {
    std::vector<fs::path> folders{root / "out"};
    // The largest size allowed; one more byte is used below to cross the limit.
    std::string limit(kMaxPhoneFile, 'z');
    auto at_limit = save_phone_file("big.bin", base64_encode(limit), folders);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(fs::file_size(at_limit->get<std::string>()), kMaxPhoneFile);

    // The two oversized cases stop at different checks: one byte over the limit passes the
    // estimate and is refused after decoding, while 40,000,000 characters stand for 30,000,000
    // bytes and are refused before it.
    struct Case {
        std::string name, b64, error;
    } cases[] = {
        {"big.bin", base64_encode(limit + "z"), "file too large (max 25MB)"},
        {"big.bin", std::string(40'000'000, 'A'), "file too large (max 25MB)"},
        {"x.txt", "not base64!", "Invalid base64 content"},
        {"..", base64_encode("a"), "bad file name"},
    };
    for (const auto& c : cases) {
        auto r = save_phone_file(c.name, c.b64, folders);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
    // Name and content are valid here, so only the empty folder list can cause the error.
    EXPECT_EQ(save_phone_file("x.txt", "eA==", {}).error(), "no writable directory");
}

TEST_F(PhoneFileTest, FallsBackToTheNextFolderAndReportsTheLastFailure) {
    // A plain file at this path makes it impossible to create a folder beneath it, which forces
    // the fallback.
    std::ofstream(root / "blocked") << "a file where a folder should be";
    auto second = root / "second" / "Quvera-Remote";
    auto saved = save_phone_file("a.txt", base64_encode("hi"), {root / "blocked" / "Quvera-Remote", second});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->get<std::string>(), (second / "a.txt").string());

    // Both folders lie under the plain file, so the list runs out and the last error comes back.
    auto failed = save_phone_file("a.txt", base64_encode("hi"), {root / "blocked" / "x", root / "blocked" / "y"});
    ASSERT_FALSE(failed);
    // Error number 20 is ENOTDIR on Linux and macOS.
    EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qv::relay
