#include "webview/updater/updater_service.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/build_info.h"
#include "platform/program.h"
#include "webview/updater/updater.h"

#ifndef QUVERA_VENDOR_URL
#define QUVERA_VENDOR_URL "http://127.0.0.1:32120"
#endif

namespace qv {
namespace {

std::filesystem::path installed_program() { return platform::program_file(); }

// One installed program, so one updater for the process; made on first use.
Updater& process_updater() {
    static Updater updater = [] {
        UpdaterConfig config;
        // The vendor service address is deployment configuration; QUVERA_VENDOR_URL overrides
        // the built-in one. The signing key is never taken from the environment.
        const char* base = std::getenv("QUVERA_VENDOR_URL");
        config.vendor_base = base && *base ? base : QUVERA_VENDOR_URL;
        config.public_key = build_info().updater_public_key;
        config.current_version = build_info().version;
        config.install_path = installed_program();
        // A previous update left the old program beside this one; this one has started now.
        std::error_code ec;
        if (!config.install_path.empty())
            std::filesystem::remove(std::filesystem::path(config.install_path) += ".old", ec);
        return Updater(std::move(config));
    }();
    return updater;
}

std::mutex g_busy;  // one updater operation at a time; a second caller is told so

template <typename Work>
void run_detached(Reply reply, Work work) {
    std::thread([reply = std::move(reply), work = std::move(work)]() mutable {
        std::unique_lock lock(g_busy, std::try_to_lock);
        if (!lock) return reply(std::unexpected(std::string("更新程序正忙")));
        reply(work());
    }).detach();
}

}  // namespace

void remove_replaced_program() {
    if (!platform::running_program_holds_its_file()) return;
    auto program = installed_program();
    if (program.empty()) return;
    std::filesystem::path old = std::filesystem::path(program) += ".old";
    std::error_code ec;
    if (!std::filesystem::exists(old, ec)) return;
    try {
        std::thread([old] {
            // Ten seconds: the program that started this one ends right after it.
            for (int attempt = 0; attempt < 50; ++attempt) {
                std::error_code removing;
                if (std::filesystem::remove(old, removing) || !std::filesystem::exists(old, removing)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the updater removes it when it is first used.
    }
}

bool updater_service(App& app, const std::string& name, const Json&, Reply reply) {
    if (name == "updater.check") {
        run_detached(std::move(reply), []() -> Result { return process_updater().check(); });
    } else if (name == "updater.download") {
        run_detached(std::move(reply), [&app]() -> Result {
            static const std::atomic<bool> never{false};
            auto done = process_updater().download([&app](const Json& e) { app.emit("updater://progress", e); }, never);
            if (!done) return std::unexpected(done.error());
            return Json(nullptr);
        });
    } else if (name == "updater.install") {
        run_detached(std::move(reply), []() -> Result {
            auto done = process_updater().install();
            if (!done) return std::unexpected(done.error());
            return Json(nullptr);
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace qv
