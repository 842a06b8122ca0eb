/*
 * Checks the time format, the JSON time record and the log's restart against fixed inputs, without
 * going through the commands.
 */
#include "system/small.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

TEST(SystemTime, FormatsUtcWithZeroPaddedFields) {
    struct Case {
        uint64_t ms;
        const char* utc;
    };
    // The cases cover padding in each field, the epoch itself, the leap day of a century year
    // divisible by 400, and the last millisecond with a four-digit year.
    const Case cases[] = {
        {1767582245006, "2026-01-05T03:04:05.006Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc(c.ms), c.utc);
}

TEST(SystemTime, RecordCarriesTzOrEmpty) {
    auto r = system_time_record(1767582245006, "Asia/Shanghai");
    // Comparing the dumped text also pins the order of the keys and keeps unix_ms a number.
    EXPECT_EQ(r.dump(), R"({"utc":"2026-01-05T03:04:05.006Z","unix_ms":1767582245006,"tz_env":"Asia/Shanghai"})");
    EXPECT_EQ(system_time_record(0, nullptr)["tz_env"], "");
}

TEST(DebugLog, AppendsLinesAndStartsOverPastTheLimit) {
    test::TempDir dir;
    auto file = dir / "dbg-log-test.log";
    append_debug_log(file, "one");
    append_debug_log(file, "two");
    EXPECT_EQ(test::read_file(file), "one\ntwo\n");
    // Together with the eight bytes already there, this takes the file past the limit, so the next
    // append must empty it first.
    std::ofstream(file, std::ios::app) << std::string(kDebugLogLimit, 'x');
    append_debug_log(file, "fresh");
    EXPECT_EQ(test::read_file(file), "fresh\n");
}

}  // namespace
}  // namespace qv
