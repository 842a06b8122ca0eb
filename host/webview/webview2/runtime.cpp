/*
 * Loads the WebView2 loader DLL at run time, asks it for the installed runtime, and decides
 * between window and browser mode. A WebView2Loader owns the module handle and looks its exports
 * up by name at each call. find_webview2_runtime() turns a failure into a Chinese reason, and
 * choose_shell() builds that reason into the notice for the user.
 */
#include "webview/webview2/runtime.h"

#include <objbase.h>

#include <cstdio>

#include "platform/program.h"
#include "platform/windows/wide.h"
#include "WebView2.h"

namespace qv {
namespace {

using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Gives null when the module has no such export, so a name must have been checked before its
// result is called.
template <typename Fn>
Fn symbol(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// "0x", eight digits and the zero take 11 of the 16 bytes. HRESULT is signed, hence the cast: file
// not found prints as 0x80070002.
std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

}  // namespace

std::expected<std::unique_ptr<WebView2Loader>, std::string> WebView2Loader::load(const std::filesystem::path& dll) {
    // Only the file named, never one found along the search path.
    HMODULE module = ::LoadLibraryExW(platform::win::system_path(dll).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return std::unexpected("cannot load " + dll.filename().string() + " (Windows error " +
                               std::to_string(::GetLastError()) + ")");
    // Both exports are checked here so that the methods below can call them without a null test.
    // No object owns the module yet, so a refusal has to free it by hand.
    if (!symbol<VersionFn>(module, "GetAvailableCoreWebView2BrowserVersionString") ||
        !symbol<CreateFn>(module, "CreateCoreWebView2EnvironmentWithOptions")) {
        ::FreeLibrary(module);
        return std::unexpected(dll.filename().string() + " is not the WebView2 loader");
    }
    // The constructor is private, which rules out make_unique. From here on the destructor frees
    // the module.
    return std::unique_ptr<WebView2Loader>(new WebView2Loader(module));
}

WebView2Loader::~WebView2Loader() { ::FreeLibrary(m_module); }

std::expected<std::string, HRESULT> WebView2Loader::runtime_version() const {
    LPWSTR version = nullptr;
    // The null folder asks for the runtime installed on the machine, not for one shipped in a
    // fixed folder.
    HRESULT hr = symbol<VersionFn>(m_module, "GetAvailableCoreWebView2BrowserVersionString")(nullptr, &version);
    if (FAILED(hr)) return std::unexpected(hr);
    // Success without a version also means no runtime is installed.
    if (!version) return std::unexpected(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The loader allocates the string and leaves freeing it to the caller, so it is copied first.
    std::string text = platform::win::narrow(version);
    ::CoTaskMemFree(version);
    return text;
}

// Success only means that creation has started; the environment itself arrives later through
// `handler`.
HRESULT WebView2Loader::create_environment(const std::wstring& user_data_folder,
                                           ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    return symbol<CreateFn>(m_module, "CreateCoreWebView2EnvironmentWithOptions")(nullptr, user_data_folder.c_str(),
                                                                                  options, handler);
}

std::filesystem::path webview2_loader_path() { return platform::program_file().parent_path() / "WebView2Loader.dll"; }

// The loader lives only for this check and is released on return. Any failure of load(), a foreign
// DLL included, gives the same first message.
std::expected<std::string, std::string> find_webview2_runtime(const std::filesystem::path& dll) {
    auto loader = WebView2Loader::load(dll);
    if (!loader) return std::unexpected("缺少 WebView2Loader.dll");
    auto version = (*loader)->runtime_version();
    if (version) return *version;
    // Covers both the loader's own "not found" and the code runtime_version() returns for success
    // without a version.
    if (version.error() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::unexpected("未安装 WebView2 运行时");
    return std::unexpected("WebView2 运行时无法使用，错误 " + hex(version.error()));
}

ShellChoice choose_shell(const std::expected<std::string, std::string>& runtime) {
    if (runtime && !runtime->empty()) return {.window = true, .notice = {}};
    // The reason is spliced into the middle of a sentence, right after "但", so it must be a clause
    // without a closing full stop. An empty version counts as no runtime.
    std::string why = runtime ? std::string("未安装 WebView2 运行时") : runtime.error();
    return {.window = false,
            .notice = "Quvera 的窗口需要 Microsoft Edge WebView2 运行时，但" + why +
                      "。已改用浏览器模式：Quvera 将在默认浏览器中打开；安装 WebView2 运行时后再启动即可使用窗口。"};
}

}  // namespace qv
