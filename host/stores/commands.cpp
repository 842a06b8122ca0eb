/*
 * Exposes the stores to the Page as seven named commands. Each handler takes its arguments by name
 * from Args, puts app_data_dir() in front as the root folder and returns the store's Result as it
 * is, so name checks and error texts come from the stores. The App argument goes unused. A name
 * resolves only after register_stores_commands has put it in the table.
 */
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "storage/folders.h"
#include "stores/stores.h"

namespace qv {
namespace {

Result memory_append(const Args& args, App&) { return stores::memory_append(app_data_dir(), args.str("line")); }
Result memory_load(const Args& args, App&) { return stores::memory_load(app_data_dir(), args.u64("maxLines")); }
Result memory_manual_load(const Args&, App&) { return stores::memory_manual_load(app_data_dir()); }
Result memory_manual_save(const Args& args, App&) {
    return stores::memory_manual_save(app_data_dir(), args.str("json"));
}
Result backup_save(const Args& args, App&) {
    return stores::backup_save(app_data_dir(), args.str("name"), args.str("text"));
}
Result run_events_append(const Args& args, App&) {
    return stores::run_events_append(app_data_dir(), args.str("runId"), args.str("event"));
}
Result run_events_load(const Args& args, App&) { return stores::run_events_load(app_data_dir(), args.str("runId")); }

}  // namespace

void register_stores_commands(CommandTable& table) {
    table.add("memory_append", memory_append);
    table.add("memory_load", memory_load);
    table.add("memory_manual_load", memory_manual_load);
    table.add("memory_manual_save", memory_manual_save);
    table.add("backup_save", backup_save);
    table.add("run_events_append", run_events_append);
    table.add("run_events_load", run_events_load);
}

}  // namespace qv
