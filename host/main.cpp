// Composition root: proxy step, application states, set-up steps, then the window
// (or browser mode).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/proxy.h"
#include "bridge/dispatcher.h"
#include "relay/relay.h"
#include "webview/assets.h"
#include "webview/launch.h"
#include "webview/process.h"

extern "C" const qv::EmbeddedAsset qv_assets[];
extern "C" const uint64_t qv_asset_count;

qv::AssetStore qv::AssetStore::embedded() { return AssetStore({qv_assets, size_t(qv_asset_count)}); }

int main(int argc, char** argv) {
    qv::remember_command_line(argc, argv);
    auto options = qv::parse_launch_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "error while running Quvera desktop: %s\n", options.error().c_str());
        return 1;
    }
    qv::copy_system_proxy();
    // Process-lifetime object: worker threads may still run while the process ends.
    auto* app = new qv::App();
    auto* dispatcher = new qv::Dispatcher(*app, qv::all_commands());
    qv::install_relay(*app, qv::AssetStore::embedded().find("/__quvera/mobile.html").value_or(""));
    std::string error;
    int code = qv::launch(*app, *dispatcher, qv::AssetStore::embedded(), *options, error);
    if (code != 0 && !error.empty()) std::fprintf(stderr, "error while running Quvera desktop: %s\n", error.c_str());
    return code;
}
