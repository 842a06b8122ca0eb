/*
 * Locates the folders the Host stores its data in and creates them. working_root passes
 * compute_working_root to cached_working_root, which keeps a success in the StorageState and lets
 * concurrent callers wait on one shared future. A failed computation is handed to those waiting
 * and then forgotten, so a later call tries again.
 */
#include "storage/folders.h"

#include <future>

#include "app/app.h"
#include "platform/disks.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "storage/disks.h"
#include "storage/utf8.h"

namespace qv {

std::filesystem::path app_data_dir() {
    auto dir = platform::user_data_home() / "com.quvera.desktop";
    (void)platform::create_folders(dir);
    return dir;
}

RootResult compute_working_root() {
    auto disks = query_fixed_disks();
    if (!disks) return std::unexpected(disks.error());

    std::optional<std::filesystem::path> root;
    if (auto chosen = choose_disk(*disks)) root = platform::root_on_disk((*disks)[*chosen].letter);
    // The root travels to the Page as text, so a place whose name is not valid text is skipped.
    if (root && !is_valid_utf8(root->string())) root.reset();
    if (!root) {
        auto profile = platform::profile_folder();
        if (profile && is_valid_utf8(profile->string()))
            root = *profile / "Quvera";
        else
            root = ".quvera";
    }
    for (const char* sub : {"downloads", "backups", "skills", "site"}) (void)platform::create_folders(*root / sub);
    return *root;
}

RootResult cached_working_root(StorageState& state, const std::function<RootResult()>& compute) {
    std::promise<RootResult> promise;
    std::shared_future<RootResult> shared;
    bool computes = false;
    {
        std::lock_guard guard(state.lock);
        if (state.root) return *state.root;
        // A valid `pending` means another caller is already computing. The first to find it empty
        // installs its own future and does the work after releasing the lock.
        if (!state.pending.valid()) {
            state.pending = promise.get_future().share();
            computes = true;
        }
        shared = state.pending;
    }
    if (!computes) return shared.get();

    RootResult result;
    // An exception becomes an error result, so that the steps below still clear `pending` and
    // answer the waiting callers.
    try {
        result = compute();
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    {
        // Storing the root and clearing `pending` under one lock leaves no gap in which a new
        // caller could start a second computation after a success.
        std::lock_guard guard(state.lock);
        if (result) state.root = *result;
        state.pending = {};
    }
    promise.set_value(result);
    return result;
}

RootResult working_root(App& app) { return cached_working_root(app.storage(), compute_working_root); }

}  // namespace qv
