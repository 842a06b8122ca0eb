#include "platform/confined_file.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/windows/wide.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using win::narrow;

// A junction `at` pointing to `target`; false where the file system cannot hold one.
bool make_junction(const fs::path& at, const fs::path& target) {
    if (!::CreateDirectoryW(at.c_str(), nullptr)) return false;
    win::Handle dir(::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const std::wstring substitute = L"\\??\\" + target.native(), print = target.native();
    // REPARSE_DATA_BUFFER for a mount point: tag, length, reserved, four name offsets and
    // lengths, then both names with their terminators.
    const WORD sub_bytes = WORD(substitute.size() * 2), print_bytes = WORD(print.size() * 2);
    const WORD names = WORD(sub_bytes + 2 + print_bytes + 2);
    std::vector<BYTE> buf(16 + names);
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    WORD fields[6] = {WORD(8 + names), 0, 0, sub_bytes, WORD(sub_bytes + 2), print_bytes};
    std::memcpy(buf.data(), &tag, 4);
    std::memcpy(buf.data() + 4, fields, sizeof fields);
    std::memcpy(buf.data() + 16, substitute.c_str(), sub_bytes + 2);
    std::memcpy(buf.data() + 16 + sub_bytes + 2, print.c_str(), print_bytes + 2);
    DWORD returned = 0;
    bool made = dir.valid() && ::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()),
                                                 nullptr, 0, &returned, nullptr);
    dir.reset();
    if (!made) ::RemoveDirectoryW(at.c_str());
    return made;
}

TEST(ReadFileBeneath, ReadsInsideRootOnlyWhateverThePathSays) {
    TempDir tmp;
    const fs::path root = tmp / L"根";
    tmp.put(L"根/a.txt", "A");
    tmp.put(L"根/子目录/文件.txt", "中文");
    tmp.put(L"根/big.txt", std::string(101, 'x'));
    tmp.put(L"outside.txt", "secret");
    tmp.put(L"根-sibling/x.txt", "sibling");
    const std::string root_text = narrow(root.native());

    struct Case {
        std::string relative;
        std::optional<std::string> expect;
    };
    const Case cases[] = {
        {"a.txt", "A"},
        {"子目录\\文件.txt", "中文"},
        {"子目录/文件.txt", "中文"},
        {"子目录\\..\\a.txt", "A"},
        {"..\\outside.txt", std::nullopt},
        {"../根-sibling/x.txt", std::nullopt},  // shares the root's name as a prefix
        {"子目录", std::nullopt},               // a folder
        {"big.txt", std::nullopt},              // over the limit
        {"missing.txt", std::nullopt},
        {"NUL", std::nullopt},  // a device, not a file
        {std::string("a.txt\0x", 7), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_file_beneath(root_text, c.relative, 100), c.expect) << c.relative;

    // Windows names ignore case, and so does the containment check.
    std::string upper = narrow(tmp.path().native());
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return char(std::toupper(uint8_t(ch))); });
    EXPECT_EQ(read_file_beneath(upper + "\\根", "A.TXT", 100), "A");
    EXPECT_EQ(read_file_beneath(narrow(tmp.path().native()) + "\\missing-root", "a.txt", 100), std::nullopt);
}

TEST(ReadFileBeneath, JunctionLeadingOutsideIsRefused) {
    TempDir tmp;
    tmp.put(L"根/inside/ok.txt", "ok");
    tmp.put(L"外面/secret.txt", "secret");
    if (!make_junction(tmp / L"根" / L"link-out", tmp / L"外面") ||
        !make_junction(tmp / L"根" / L"link-in", tmp / L"根" / L"inside"))
        GTEST_SKIP() << "this file system cannot hold junctions (Wine cannot)";
    const std::string root = narrow((tmp / L"根").native());
    EXPECT_EQ(read_file_beneath(root, "link-out\\secret.txt", 100), std::nullopt);
    // This link resolves to 根\inside\ok.txt, still below the root: the destination decides, not
    // the presence of a link.
    EXPECT_EQ(read_file_beneath(root, "link-in\\ok.txt", 100), "ok");
}

}  // namespace
}  // namespace qv::platform
