// The Windows program runs in browser mode until its WebView2 window shell exists: the
// launcher sees no window system to open a window on.
#include <string>

#include "webview/launch.h"

namespace qv {

bool has_display() { return false; }

int run_window(App&, Dispatcher&, AssetStore, const LaunchOptions&, std::string& error) {
    error = "this build has no desktop window; start it with --serve";
    return 1;
}

}  // namespace qv
