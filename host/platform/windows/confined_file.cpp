#include "platform/confined_file.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

using win::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where the open handle really is, every link and junction on the way resolved: the
// check is made on what was opened, so a link swapped in between a check and the open
// cannot lead outside.
std::optional<std::wstring> final_path(HANDLE h) {
    DWORD n = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    std::wstring out(n, L'\0');
    n = ::GetFinalPathNameByHandleW(h, out.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= out.size()) return std::nullopt;
    out.resize(n);
    return out;
}

// Below root, on a component boundary. Names compare without case, as NTFS finds them.
bool inside(std::wstring root, const std::wstring& path) {
    while (root.size() > 1 && root.back() == L'\\') root.pop_back();
    if (path.size() <= root.size() + 1 || path[root.size()] != L'\\') return false;
    return ::CompareStringOrdinal(root.data(), int(root.size()), path.data(), int(root.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<std::string> read_file_beneath(const std::string& root, const std::string& relative, size_t max_bytes) {
    if (relative.find('\0') != std::string::npos) return std::nullopt;
    const auto root_path = utf8_path(root);
    Handle root_handle(::CreateFileW(win::system_path(root_path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root_handle.valid()) return std::nullopt;
    auto real_root = final_path(root_handle.get());
    if (!real_root) return std::nullopt;

    auto file_path = root_path;
    file_path += L"\\";
    file_path += win::widen(relative);
    Handle file(::CreateFileW(win::system_path(file_path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    // Devices (NUL, CON, a pipe) are no files to serve and may never end.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return std::nullopt;
    auto opened = final_path(file.get());
    if (!opened || !inside(*real_root, *opened)) return std::nullopt;

    std::string data;
    data.reserve(size_t(size));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        if (data.size() + n > max_bytes) return std::nullopt;
        data.append(buf, n);
    }
    return data;
}

}  // namespace qv::platform
