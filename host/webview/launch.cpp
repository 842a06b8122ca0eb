#include "webview/launch.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/app.h"
#include "platform/started_trees.h"
#include "preview/preview.h"
#include "webview/serve/server.h"
#include "webview/window_schemes.h"

namespace qv {

// Provided by the system's window shell; answers false when no window could be opened.
bool has_display();
int run_window(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options, std::string& error);

std::expected<LaunchOptions, std::string> parse_launch_options(int argc, char** argv) {
    LaunchOptions options{.port = kDefaultServePort};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--serve") {
            options.serve = true;
        } else if (arg == "--automation") {
            options.automation = true;
        } else if (arg == "--tray") {
            options.tray = true;
        } else if (arg == "--remove-credentials") {
            options.remove_credentials = true;
        } else if (arg == "--port") {
            if (i + 1 >= argc) return std::unexpected(std::string("--port needs a number"));
            std::string_view v = argv[++i];
            unsigned port = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
            if (ec != std::errc() || p != v.data() + v.size() || port > 65535)
                return std::unexpected("invalid port: " + std::string(v));
            options.port = uint16_t(port);
        } else {
            return std::unexpected("unknown option: " + std::string(arg));
        }
    }
    return options;
}

int launch(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options, std::string& error) {
    if (!options.serve && has_display()) {
        // Generated pages are served on their own scheme, so they never share the Page's origin,
        // and each site on a host of its own ("preview://TOKEN.localhost/..."), so they never
        // share one another's.
        add_window_scheme("preview", [](App&, const std::string& uri) {
            std::string_view rest(uri);
            constexpr std::string_view prefix = "preview://";
            if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
            auto slash = std::min(rest.find('/'), rest.size());
            auto site = preview::site_target(rest.substr(0, slash), ".localhost", rest.substr(slash));
            return preview_scheme_response(site ? std::string_view(*site) : std::string_view(), "quvera://localhost");
        });
        return run_window(app, dispatcher, assets, options, error);
    }

    return run_browser_mode(app, dispatcher, assets, options, error);
}

int run_browser_mode(App& app, Dispatcher& dispatcher, AssetStore assets, const LaunchOptions& options,
                     std::string& error, const std::function<void(const std::string& url)>& started) {
    // Told to end (a service manager's SIGTERM, Ctrl+C), the program takes the agent's process
    // trees with it; only closing a window leaves them running.
    platform::end_started_trees_on_termination();
    ServeServer::Options serve{.port = options.port};
    auto server = ServeServer::create(app, dispatcher, assets, serve, error);
    if (!server) return 1;
    app.run_setup();
    std::printf("QUVERA_URL=%s\n", server->url().c_str());
    std::fflush(stdout);
    if (started) started(server->url());
    server->run();
    return 0;
}

}  // namespace qv
