#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <windows.h>

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace qv {

// Microsoft's WebView2 loader, loaded at run time from beside the program: mingw cannot link
// the static loader, and a missing DLL must not stop the program from starting.
class WebView2Loader {
public:
    static std::expected<std::unique_ptr<WebView2Loader>, std::string> load(const std::filesystem::path& dll);
    ~WebView2Loader();
    WebView2Loader(const WebView2Loader&) = delete;
    WebView2Loader& operator=(const WebView2Loader&) = delete;

    // The installed runtime's version, or the loader's HRESULT when there is none usable.
    std::expected<std::string, HRESULT> runtime_version() const;
    HRESULT create_environment(const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    explicit WebView2Loader(HMODULE module) : m_module(module) {}
    HMODULE m_module;
};

// The loader DLL as it is installed: beside the program.
std::filesystem::path webview2_loader_path();

// What the program shows: its window, or, where WebView2 cannot run (no runtime on an older
// Windows or under Wine, no loader), the Page in the user's browser with `notice` saying why.
struct ShellChoice {
    bool window = false;
    std::string notice;
};

// `runtime`: the runtime's version, or why there is none.
ShellChoice choose_shell(const std::expected<std::string, std::string>& runtime);

// The runtime as the loader at `dll` finds it: its version, or the reason in the user's words.
std::expected<std::string, std::string> find_webview2_runtime(const std::filesystem::path& dll);

}  // namespace qv
