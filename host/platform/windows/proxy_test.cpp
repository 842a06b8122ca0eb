#include "platform/proxy.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "app/proxy.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sets (or, with nullopt, removes) a variable of this process's environment block until
// the object ends.
class ScopedEnv {
public:
    // The old value is saved in the initializer list, before the body overwrites it.
    ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : m_name(name), m_old(win::env_var(name)) {
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnv() { ::SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const wchar_t* m_name;
    std::optional<std::wstring> m_old;
};

// The user's proxy settings as the test sets them, put back afterwards.
class ProxySettings {
public:
    ProxySettings() {
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        m_enable = read(L"ProxyEnable");
        m_server = read(L"ProxyServer");
    }
    ~ProxySettings() {
        restore(L"ProxyEnable", m_enable);
        restore(L"ProxyServer", m_server);
        ::RegCloseKey(m_key);
    }
    // Both values are deleted first, so nullopt means absent rather than left over from the
    // previous case.
    void set(std::optional<DWORD> enable, std::optional<std::wstring> server) {
        ::RegDeleteValueW(m_key, L"ProxyEnable");
        ::RegDeleteValueW(m_key, L"ProxyServer");
        if (enable) ::RegSetValueExW(m_key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*enable), 4);
        // The byte count includes the terminating zero: "proxy.corp:8080" has 15 characters, so 16
        // * 2 = 32 bytes are stored.
        if (server)
            ::RegSetValueExW(m_key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server->c_str()),
                             DWORD((server->size() + 1) * sizeof(wchar_t)));
    }

private:
    struct Saved {
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    std::optional<Saved> read(const wchar_t* name) {
        Saved s;
        DWORD size = 0;
        if (::RegQueryValueExW(m_key, name, nullptr, &s.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        s.data.resize(size);
        ::RegQueryValueExW(m_key, name, nullptr, &s.type, s.data.data(), &size);
        return s;
    }
    void restore(const wchar_t* name, const std::optional<Saved>& s) {
        if (s)
            ::RegSetValueExW(m_key, name, 0, s->type, s->data.data(), DWORD(s->data.size()));
        else
            ::RegDeleteValueW(m_key, name);
    }
    HKEY m_key = nullptr;
    std::optional<Saved> m_enable, m_server;
};

TEST(SystemProxy, ReadFromTheUsersInternetSettingsAndParsed) {
    ScopedEnv https(L"HTTPS_PROXY", std::nullopt), http(L"HTTP_PROXY", std::nullopt);
    ProxySettings settings;
    struct Case {
        std::optional<DWORD> enable;
        std::optional<std::wstring> server;
        std::optional<std::string> text, proxy;
    };
    const Case cases[] = {
        {1, L"proxy.corp:8080", "proxy.corp:8080", "http://proxy.corp:8080"},
        {1, L"http=a.corp:1;https=b.corp:2", "http=a.corp:1;https=b.corp:2", "http://b.corp:2"},
        {1, L"https=http://b.corp:3128", "https=http://b.corp:3128", "http://b.corp:3128"},
        {1, L"ftp=c.corp:21;socks=d.corp:1080", "ftp=c.corp:21;socks=d.corp:1080", std::nullopt},  // no HTTPS one
        {0, L"proxy.corp:8080", std::nullopt, std::nullopt},                                       // switched off
        {std::nullopt, L"proxy.corp:8080", std::nullopt, std::nullopt},
        {1, std::nullopt, std::nullopt, std::nullopt},
        {1, L"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        settings.set(c.enable, c.server);
        const std::string what =
            win::narrow(c.server.value_or(L"(none)")) + " enable " + (c.enable ? std::to_string(*c.enable) : "(none)");
        auto text = system_proxy_server();
        EXPECT_EQ(text, c.text) << what;
        EXPECT_EQ(text ? parse_proxy_server(*text) : std::nullopt, c.proxy) << what;
    }
}

TEST(SystemProxy, AProxyInTheEnvironmentWins) {
    ProxySettings settings;
    settings.set(1, L"proxy.corp:8080");
    for (const wchar_t* name : {L"HTTPS_PROXY", L"http_proxy"}) {
        ScopedEnv https(L"HTTPS_PROXY", std::nullopt), http(L"HTTP_PROXY", std::nullopt);
        // Destroyed first, this returns the variable to its cleared state; then the two guards
        // above restore the originals. The lower-case name checks that case is ignored.
        ScopedEnv set(name, L"http://env:1");
        EXPECT_EQ(system_proxy_server(), std::nullopt) << win::narrow(name);
    }
}

}  // namespace
}  // namespace qv::platform
