#include "system/small.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "platform/program.h"
#include "platform/system_info.h"
#include "storage/utf8.h"

namespace qv {

std::string format_utc(uint64_t unix_ms) {
    using namespace std::chrono;
    sys_time<milliseconds> t{milliseconds(unix_ms)};
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
    return out;
}

Json system_time_record(uint64_t unix_ms, const char* tz) {
    Json out = Json::object();
    out["utc"] = format_utc(unix_ms);
    out["unix_ms"] = unix_ms;
    // An unset TZ and one that is not valid UTF-8 both become "", so the key is present either
    // way.
    out["tz_env"] = (tz && is_valid_utf8(tz)) ? std::string(tz) : std::string();
    return out;
}

void append_debug_log(const std::filesystem::path& file, const std::string& line) {
    platform::append_private_log(file, line, kDebugLogLimit);
}

namespace {

Result dbg_log(const Args& args, App&) {
    auto line = args.str("line");
    std::string out = "[web] " + line + "\n";
    // Written by size, so a % sign or a zero byte in the line goes out unchanged.
    std::fwrite(out.data(), 1, out.size(), stderr);
    append_debug_log(platform::temp_dir() / "quvera-webview.log", line);
    return nullptr;
}

Result machine_name(const Args&, App&) {
    auto name = platform::computer_name();
    // A name that is missing or not valid UTF-8 is replaced by the platform's default.
    if (name && is_valid_utf8(*name)) return *name;
    return platform::default_machine_name();
}

Result system_time(const Args&, App&) { return system_time_record(platform::unix_time_ms(), std::getenv("TZ")); }

}  // namespace

void register_small_system_commands(CommandTable& table) {
    table.add("dbg_log", dbg_log);
    table.add("machine_name", machine_name);
    table.add("system_time", system_time);
}

}  // namespace qv
