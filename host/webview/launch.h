#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "webview/assets.h"

namespace qv {

class App;
class Dispatcher;

struct LaunchOptions {
    bool serve = false;       // browser mode even where a display exists
    bool automation = false;  // let WebDriver drive the window; allows several instances
    bool tray = false;        // started with the session: stay in the tray where there is one
    // Only remove every stored credential and end: the uninstaller's step when it removes the
    // user's data.
    bool remove_credentials = false;
    uint16_t port;  // browser-mode port
};

std::expected<LaunchOptions, std::string> parse_launch_options(int argc, char** argv);

// Runs the set-up steps and then the window or browser mode until the program ends.
// Returns the process exit code; on failure `error` says why.
int launch(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options, std::string& error);

// Browser mode: runs the set-up steps, prints the QUVERA_URL= line, calls `started` with the
// address (a window shell that cannot open its window shows it in the user's browser) and
// serves until the program ends.
int run_browser_mode(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options,
                     std::string& error, const std::function<void(const std::string& url)>& started = {});

}  // namespace qv
