#include "platform/system_info.h"

#include <windows.h>
#include <knownfolders.h>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace qv::platform {

const char* platform_name() { return "windows"; }

const char* default_machine_name() { return "Windows PC"; }

std::optional<std::string> computer_name() {
    // The DNS host name keeps the case the user gave it and is not cut to 15 characters
    // as the NetBIOS name in %COMPUTERNAME% is.
    for (auto format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        DWORD n = 0;
        ::GetComputerNameExW(format, nullptr, &n);
        if (n == 0) continue;
        std::wstring name(n, L'\0');
        if (!::GetComputerNameExW(format, name.data(), &n) || n == 0) continue;
        name.resize(n);
        return win::narrow(name);
    }
    if (auto env = win::env_var(L"COMPUTERNAME")) return win::narrow(*env);
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::wstring dir(buf, n <= MAX_PATH ? n : 0);
    if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();  // "C:\" keeps its backslash
    if (dir.empty()) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(dir);
}

Outcome<std::filesystem::path> private_folder(const std::string& name) {
    // The local application data folder is the user's alone (the user, SYSTEM and
    // administrators) and its children inherit that, so nothing needs narrowing; what is
    // left to check is that the name holds a real folder of this user.
    auto base = win::known_folder(FOLDERID_LocalAppData, L"LOCALAPPDATA");
    if (!base) return fail("SHGetKnownFolderPath", ERROR_PATH_NOT_FOUND);
    auto dir = *base / utf8_path(name);
    if (auto made = win::own_folder(dir); !made) return std::unexpected(made.error());
    return dir;
}

std::filesystem::path user_data_home() {
    if (auto roaming = win::known_folder(FOLDERID_RoamingAppData, L"APPDATA")) return *roaming;
    if (auto profile = win::known_folder(FOLDERID_Profile, L"USERPROFILE")) return *profile / L"AppData" / L"Roaming";
    return std::filesystem::path(L"C:\\");
}

uint64_t unix_time_ms() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return win::unix_ms(now);
}

}  // namespace qv::platform
