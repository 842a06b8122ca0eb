#include <memory>
#include <mutex>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "storage/folders.h"
#include "stores/stores.h"
#include "stores/wake.h"

namespace qv {
namespace {

Result memory_append(const Args& args, App&) { return stores::memory_append(app_data_dir(), args.str("line")); }
Result memory_load(const Args& args, App&) { return stores::memory_load(app_data_dir(), args.u64("maxLines")); }
Result memory_manual_load(const Args&, App&) { return stores::memory_manual_load(app_data_dir()); }
Result memory_manual_save(const Args& args, App&) {
    return stores::memory_manual_save(app_data_dir(), args.str("json"));
}
Result schedules_load(const Args&, App&) { return stores::schedules_load(app_data_dir()); }
Result schedules_save(const Args& args, App&) { return stores::schedules_save(app_data_dir(), args.str("json")); }

// The alarm lives as long as the App; its thread ends before the App's members go.
struct ScheduleAlarm {
    std::unique_ptr<WakeClock> clock;
    std::mutex lock;
};

Result schedule_wake(const Args& args, App& app) {
    auto& alarm = app.domain_state<ScheduleAlarm>();
    std::lock_guard guard(alarm.lock);
    if (!alarm.clock) {
        alarm.clock = std::make_unique<WakeClock>([&app](int64_t at) { app.emit("schedule-due", Json{{"atMs", at}}); });
        app.add_shutdown_step([&alarm] {
            std::lock_guard g(alarm.lock);
            alarm.clock.reset();
        });
    }
    alarm.clock->arm(static_cast<int64_t>(args.u64("atMs")));
    return nullptr;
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
    table.add("schedules_load", schedules_load);
    table.add("schedules_save", schedules_save);
    table.add("schedule_wake", schedule_wake);
    table.add("backup_save", backup_save);
    table.add("run_events_append", run_events_append);
    table.add("run_events_load", run_events_load);
}

}  // namespace qv
