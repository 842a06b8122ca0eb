#pragma once
#include <string>
#include <string_view>

#include "webview/assets.h"
#include "webview/window_schemes.h"

namespace qv {

// The Page's origin in the WebView2 window, and the preview pages' own origin. Requests to both
// are answered by the window itself and never reach the network; *.localhost counts as a
// secure context, which the Page's microphone and crypto need.
inline constexpr std::string_view kWindowPageOrigin = "http://quvera.localhost";
inline constexpr std::string_view kWindowPreviewOrigin = "http://preview.localhost";

// Where a request of the web view goes.
struct RoutedRequest {
    enum class To { Page, Preview, Network };
    To to = To::Network;
    // The path with its query ("/" at least) for the Page; for a preview site the target
    // preview_respond() takes, empty when the host names no site.
    std::string path;
};

RoutedRequest route_request(std::string_view uri);

// An answer from the embedded Page under its security policy; "asset not found" for anything else.
SchemeResponse page_response(const AssetStore& assets, std::string_view path);

// A preview page: a file below a registered folder, readable by the Page alone; reads the file,
// so never on the UI thread.
SchemeResponse preview_response(std::string_view path);

}  // namespace qv
