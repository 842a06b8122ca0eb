#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "webview/assets.h"

namespace qv {

class App;

inline constexpr const char* kPageUrl = "quvera://localhost/";

struct WebViewOptions {
    std::filesystem::path data_dir;  // web storage; must survive restarts
    std::filesystem::path cache_dir;
    bool automation = false;  // let WebDriver drive the view
    std::string token;        // known only to our own Page (see PageChannel)
};

// The web context: persistent web storage, the Page's own scheme serving the embedded
// files under the Page's security policy, and the extra window schemes.
WebKitWebContext* create_web_context(App& app, AssetStore assets, const WebViewOptions& options);

// The content manager that injects the shell object into our Page (top frame only,
// before any Page script) and receives its messages.
WebKitUserContentManager* create_content_manager(AssetStore assets, const WebViewOptions& options);

// The one web view of the window, kept on the Page's origin.
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                               const WebViewOptions& options);

// The Page's policy in the window: as everywhere, plus the preview scheme for frames and probes.
std::string window_csp();

}  // namespace qv
