#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "storage/folders.h"
#include "storage/settings.h"

namespace qv {
namespace {

Result settings_load(const Args&, App&) { return load_settings(app_data_dir()); }

Result settings_save(const Args& args, App&) { return save_settings(app_data_dir(), args.str("json")); }

// Runs on the task runtime (an async command), so the disk query never blocks dispatch.
Result smart_root(const Args&, App& app) {
    auto root = working_root(app);
    if (!root) return std::unexpected(root.error());
    return root->string();
}

}  // namespace

void register_storage_commands(CommandTable& table) {
    table.add("settings_load", settings_load);
    table.add("settings_save", settings_save);
    table.add("smart_root", smart_root);
}

}  // namespace qv
