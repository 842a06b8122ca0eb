// Running the service: its health answer, stopping without dropping clients, the schema steps.
#include <sqlite3.h>

#include <sstream>
#include <thread>

#include "cloud_fixture.h"
#include "operator.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

class OperationsTest : public CloudTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(OperationsTest, HealthAnswersWithTheDatabaseItReached) {
    auto r = client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body(r)["database"], TestDatabase::wanted() ? "postgresql" : "sqlite");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
}

TEST_F(OperationsTest, StoppingEndsHeldPollsWithARetryHint) {
    const std::string sid = "stopping-session-1", key = "stopping-key-0123456789";
    auto reg = client().Post("/api/agent/relay/register", Json{{"sid", sid}, {"key", key}, {"name", "PC"}}.dump(),
                             "application/json");
    ASSERT_EQ(reg->status, 200);
    int status = 0;
    std::string retry;
    std::thread desktop([&] {
        auto r = client().Post("/api/agent/relay/poll", Json{{"sid", sid}, {"key", key}, {"wait_ms", 20000}}.dump(),
                               "application/json");
        if (!r) return;
        status = r->status;
        retry = r->get_header_value("Retry-After");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the poll is held by now
    auto t0 = std::chrono::steady_clock::now();
    svc->stop();
    desktop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // Not an empty answer the client would take for "nothing new": come back, elsewhere.
    EXPECT_EQ(status, 503);
    EXPECT_EQ(retry, "1");
}

TEST_F(OperationsTest, MigrateBringsTheSchemaToItsLastStepAndIsRepeatable) {
    for (int run = 0; run < 2; ++run) {
        Invocation inv{Migrate{}, dir.path, database()};
        std::istringstream in;
        std::ostringstream out, err;
        ASSERT_EQ(run_operator_command(inv, in, out, err), 0) << err.str();
    }
    auto rows = ctx().db->query("SELECT version FROM schema_version");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).i(0), 4);
}

// A data folder from before the schema was versioned keeps its accounts and gains the new tables.
TEST(Schema, AnUnversionedSqliteFileIsTakenOver) {
    TempDir dir;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path / "cloud.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                     "name TEXT NOT NULL, pwhash TEXT NOT NULL, points INTEGER NOT NULL DEFAULT 0, "
                     "avatar_mime TEXT, avatar BLOB, avatar_ver INTEGER NOT NULL DEFAULT 0, "
                     "created_at INTEGER NOT NULL, avatar_key TEXT);"
                     "INSERT INTO users (email, name, pwhash, created_at) VALUES ('old@example.com', 'Old', 'x', 1)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
    auto db = open_data(dir.path, {});
    ASSERT_TRUE(db) << db.error();
    auto users = (*db)->query("SELECT name FROM users");
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(users->at(0).s(0), "Old");
    EXPECT_TRUE((*db)->query("SELECT COUNT(*) FROM device_codes"));
    EXPECT_EQ((*db)->query("SELECT version FROM schema_version")->at(0).i(0), 4);
}

}  // namespace
}  // namespace qvc::test
