#include "platform/proxy.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace qv::platform {

std::optional<std::string> system_proxy_server() {
    // Names in the environment ignore case on Windows: these two cover the lower-case
    // spellings as well.
    if (win::env_var(L"HTTPS_PROXY") || win::env_var(L"HTTP_PROXY")) return std::nullopt;

    // What "Settings > Network > Proxy > Manual" and the Internet Options dialog write.
    constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD enabled = 0, size = sizeof enabled;
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyEnable", RRF_RT_DWORD, nullptr, &enabled, &size) !=
            ERROR_SUCCESS ||
        !enabled)
        return std::nullopt;
    size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring server(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(server.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyServer", RRF_RT_REG_SZ, nullptr, server.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    server.resize(wcsnlen(server.c_str(), server.size()));
    if (server.empty()) return std::nullopt;
    return win::narrow(server);
}

}  // namespace qv::platform
