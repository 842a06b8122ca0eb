#include "platform/ocr.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace qv::platform {
namespace {

bool has_windows_ocr() {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    // Wine names a stub powershell.exe but has no WinRT: its registry knows no OcrEngine.
    HKEY key = nullptr;
    bool found =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\WindowsRuntime\\ActivatableClassId\\Windows.Media.Ocr.OcrEngine", 0,
                        KEY_READ, &key) == ERROR_SUCCESS;
    if (key) ::RegCloseKey(key);
    return n > 0 && found;
}

TEST(Ocr, AFileThatIsNoPicture) {
    auto file = std::filesystem::temp_directory_path() / "qv-ocr-not-a-picture.png";
    std::ofstream(file, std::ios::binary) << "plain text, no PNG";
    auto text = recognise_text(file);
    ASSERT_FALSE(text);
    if (has_windows_ocr()) {
        EXPECT_EQ(text.error().fault, Fault::NotDecodable) << text.error();
    } else {
        // Without Windows' recognition (Wine): said plainly, not taken for an empty picture.
        EXPECT_EQ(text.error().fault, Fault::Unsupported) << text.error();
        EXPECT_EQ(text.error().call, "powershell.exe");
    }
}

}  // namespace
}  // namespace qv::platform
