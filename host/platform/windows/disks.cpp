#include "platform/disks.h"

#include <windows.h>
#include <knownfolders.h>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

bool same_letter(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The drive of `path` as "C:", through mounted folders to the volume that holds it.
std::wstring drive_of(const std::filesystem::path& path) {
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return {};
    std::wstring out(volume);
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
}

}  // namespace

Outcome<std::vector<FixedDisk>> fixed_disks() {
    DWORD n = ::GetLogicalDriveStringsW(0, nullptr);
    if (n == 0) return fail("GetLogicalDriveStringsW", int(::GetLastError()));
    std::wstring roots(n, L'\0');
    n = ::GetLogicalDriveStringsW(n, roots.data());
    if (n == 0) return fail("GetLogicalDriveStringsW", int(::GetLastError()));
    roots.resize(n);

    std::vector<FixedDisk> out;
    // "C:\", "D:\", ... each ended by a null character.
    for (size_t at = 0; at < roots.size();) {
        size_t end = roots.find(L'\0', at);
        if (end == std::wstring::npos) end = roots.size();
        std::wstring root = roots.substr(at, end - at);
        at = end + 1;
        if (root.empty() || ::GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
        ULARGE_INTEGER available{}, total{};
        // A drive that cannot be asked (locked by BitLocker, gone) is left out.
        if (!::GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr)) continue;
        while (!root.empty() && root.back() == L'\\') root.pop_back();
        out.push_back(FixedDisk{
            .letter = win::narrow(root),
            .free_bytes = available.QuadPart,
            .total_bytes = total.QuadPart,
        });
    }
    return out;
}

std::optional<std::filesystem::path> profile_folder() { return win::known_folder(FOLDERID_Profile, L"USERPROFILE"); }

std::optional<std::filesystem::path> root_on_disk(const std::string& letter) {
    const std::wstring drive = win::widen(letter);
    if (drive.size() != 2 || drive[1] != L':') return std::nullopt;
    // On the profile's own drive the root goes in the profile, where the user keeps files.
    auto home = profile_folder();
    if (home && same_letter(drive_of(*home), drive)) return *home / L"Quvera";
    // The backslash makes it the drive's root ("C:Quvera" is relative to C:'s current
    // folder). Every local user may create folders there, so a "Quvera" already there is
    // used only when it is this user's own.
    const std::filesystem::path dir = drive + L"\\Quvera";
    if (!win::own_folder(dir)) return std::nullopt;
    return dir;
}

}  // namespace qv::platform
