// Composition root: proxy step, application states, set-up steps, then the window
// (or browser mode).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/build_info.h"
#include "app/proxy.h"
#include "bridge/dispatcher.h"
#include "platform/credentials.h"
#include "relay/relay.h"
#include "webview/assets.h"
#include "webview/launch.h"
#include "webview/process.h"

// The update signing key is a deployment setting of each program build; a build without one
// never offers updates. The update tests build their programs with a key of their own.
#ifdef QUVERA_UPDATER_KEY_HEADER
#include QUVERA_UPDATER_KEY_HEADER
#endif
#ifndef QUVERA_UPDATER_PUBKEY
#define QUVERA_UPDATER_PUBKEY ""
#endif
#ifndef QUVERA_PROGRAM_VERSION
#define QUVERA_PROGRAM_VERSION QUVERA_VERSION
#endif

extern "C" const qv::EmbeddedAsset qv_assets[];
extern "C" const uint64_t qv_asset_count;

qv::AssetStore qv::AssetStore::embedded() { return AssetStore({qv_assets, size_t(qv_asset_count)}, true); }

int main(int argc, char** argv) {
    qv::set_build_info({.version = QUVERA_PROGRAM_VERSION, .updater_public_key = QUVERA_UPDATER_PUBKEY});
    qv::remember_command_line(argc, argv);
    auto options = qv::parse_launch_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "error while running Quvera desktop: %s\n", options.error().c_str());
        return 1;
    }
    qv::copy_system_proxy();
    qv::platform::credential_warm_up();
    // Process-lifetime object: worker threads may still run while the process ends.
    auto* app = new qv::App();
    auto* dispatcher = new qv::Dispatcher(*app, qv::all_commands());
    qv::install_relay(*app, qv::AssetStore::embedded().find("/__quvera/mobile.html").value_or(""));
    std::string error;
    int code = qv::launch(*app, *dispatcher, qv::AssetStore::embedded(), *options, error);
    app->run_shutdown();
    if (code != 0 && !error.empty()) std::fprintf(stderr, "error while running Quvera desktop: %s\n", error.c_str());
    return code;
}
