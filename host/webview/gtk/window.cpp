#include <cstdlib>
#include <string>

#include "webview/launch.h"

namespace qv {

bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int run_window(App&, Dispatcher&, AssetStore, const LaunchOptions&, std::string& error) {
    error = "the desktop window is not available in this build; start with --serve";
    return 1;
}

}  // namespace qv
