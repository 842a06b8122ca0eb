#include "platform/opener.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <cctype>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

// The shell hands anything it is given to whatever is registered for it, programs
// included: only addresses a browser or mail program takes go there.
bool is_web_address(std::string_view url) {
    std::string head(url.substr(0, 8));
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("http://") || head.starts_with("https://") || head.starts_with("mailto:");
}

// The shell's handlers may use COM in the calling thread; one that has none gets it for
// the call.
struct ComScope {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

}  // namespace

Outcome<> open_url(const std::string& url) {
    if (!is_web_address(url)) return fail(Fault::Refused, "ShellExecuteExW", "not a web address");
    ComScope com;
    std::wstring target = win::widen(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call may come from a thread that ends right after it. NO_UI: a failure
    // comes back as an error, not as a dialog nobody at the Host's side asked for.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return fail("ShellExecuteExW", win::last_error());
    return {};
}

Outcome<> reveal_in_file_manager(const std::filesystem::path& path) {
    wchar_t windows[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail("GetWindowsDirectoryW", win::last_error());
    std::wstring explorer = std::wstring(windows, n) + L"\\explorer.exe";
    // Explorer reads its own command line: "/select," and the path in quotes, which a
    // Windows path cannot contain.
    std::wstring line =
        L"\"" + explorer + L"\" /select,\"" + std::filesystem::path(path).make_preferred().wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Not through spawn(): the file manager is the user's and outlives the Host, so it joins
    // no job of ours, and it inherits none of the Host's handles.
    if (!::CreateProcessW(explorer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return fail("CreateProcessW", win::last_error());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

}  // namespace qv::platform
