// Control-plane snapshot, events and inbox states; published update files.
#include <fstream>
#include <sstream>

#include "cloud_fixture.h"
#include "operator.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

// Drives the control-plane routes over HTTP and checks what comes back. SetUp starts the service
// before a test body runs, and the tests then write control.json and the updates folder into its
// data directory, so they depend on files being picked up without a restart. Notices enter through
// the operator command on the same directory and database and are read back in the bootstrap
// snapshot. The event test lowers limits and counts rows through ctx().
class ControlTest : public CloudTest {
protected:
    void SetUp() override { start(); }
    // Runs the operator command in-process and captures its streams, so a failure can print what
    // went to err. An empty email addresses the notice to everyone. The ASSERT returns from this
    // helper, not from the calling test, which carries on.
    void notify(const std::string& title, const std::string& email = "") {
        Invocation inv{Notify{title, "正文\n第二行", "product", email}, dir.path, database()};
        std::istringstream in;
        std::ostringstream out, err;
        ASSERT_EQ(run_operator_command(inv, in, out, err), 0) << err.str();
    }
    static httplib::Headers quve(const std::string& installation, const std::string& token = "") {
        httplib::Headers h{
            {"X-Quve-Version", "0.1.3"}, {"X-Quve-Platform", "linux"}, {"X-Quve-Installation", installation}};
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        return h;
    }
};

TEST_F(ControlTest, SnapshotFromOperatorFileWithBalanceAndInbox) {
    // The file claims a balance of 999999 while Ann's account holds 4500, so a snapshot that
    // copied the file would show it.
    std::ofstream(dir.path / "control.json") << R"({"config_revision": 41,
    "models": [{"model_id": "norvel-2.1-pro", "name": "Pro", "status": "maintenance", "context_window": 1000000,
                "maintenance_message": "升级中"}],
    "maintenance": {"announcement": "今晚维护"},
    "feature_flags": [{"key": "x", "enabled": true, "rollout": 50}],
    "remote_config": {"theme": "light", "security.auth_gate": false},
    "release": {"version": "0.2.0", "notes": "新功能", "mandatory": false},
    "balance": {"total": 999999}})";
    User ann = add_user("ann@example.com", "Ann", 4500);
    User bob = add_user("bob@example.com", "Bob");
    notify("欢迎");
    // Ann should see one notice and Bob two, while a signed-out client gets just the general one.
    notify("只给 Bob", "bob@example.com");
    std::string token = token_for(ann);

    auto r = client().Get("/api/control/v1/bootstrap", quve("ins-0123456789abcdef01234567", token));
    ASSERT_EQ(r->status, 200) << r->body;
    Json snap = body(r);
    EXPECT_EQ(snap["config_revision"], 41);
    EXPECT_EQ(snap["models"][0]["status"], "maintenance");
    EXPECT_EQ(snap["maintenance"]["announcement"], "今晚维护");
    EXPECT_EQ(snap["release"]["version"], "0.2.0");
    EXPECT_EQ(snap["balance"], (Json{{"total", 4500}, {"promotional", 0}}));  // the account's, not the file's
    ASSERT_EQ(snap["inbox"].size(), 1u);
    // This reference points into snap, so its id has to be used before snap is assigned again
    // below.
    const Json& entry = snap["inbox"][0];
    EXPECT_EQ(entry["title"], "欢迎");
    EXPECT_EQ(entry["type"], "product");
    EXPECT_EQ(entry["state"], "unseen");
    EXPECT_TRUE(entry["created_at"].is_string());

    auto seen = client().Post("/api/control/v1/notifications/state", quve("ins-0123456789abcdef01234567", token),
                              Json{{"notification_id", entry["id"]}, {"state", "seen"}}.dump(), "application/json");
    EXPECT_EQ(seen->status, 200);
    snap = body(client().Get("/api/control/v1/bootstrap", quve("ins-0123456789abcdef01234567", token)));
    EXPECT_EQ(snap["inbox"][0]["state"], "seen");
    // Bob sees his own entry; Ann's read state is hers alone.
    snap = body(client().Get("/api/control/v1/bootstrap", quve("ins-other-installation", token_for(bob))));
    EXPECT_EQ(snap["inbox"].size(), 2u);
    for (auto& e : snap["inbox"]) EXPECT_EQ(e["state"], "unseen");

    // Signed out: the public snapshot, without a balance.
    snap = body(client().Get("/api/control/v1/bootstrap", quve("ins-0123456789abcdef01234567")));
    EXPECT_FALSE(snap.contains("balance"));
    EXPECT_EQ(snap["inbox"].size(), 1u);
}

// Events are written by anyone: the bytes they keep on disk are bounded per installation and in
// total, whatever the row count.
TEST_F(ControlTest, StoredEventsAreBoundedInBytesPerInstallationAndInTotal) {
    // Set before the first post and small enough to overflow quickly: 40960 bytes per installation
    // and 102400 in total.
    ctx().event_bytes_per_installation = 40 << 10;
    ctx().event_bytes_total = 100 << 10;
    auto c = client();
    auto post = [&](const std::string& inst, size_t bytes) {
        return c
            .Post("/api/control/v1/events", quve(inst),
                  Json{{"type", "x"}, {"payload", {{"pad", std::string(bytes, 'p')}}}}.dump(), "application/json")
            ->status;
    };
    // COALESCE turns the null sum of an empty selection into 0. LENGTH counts characters in text,
    // which equals bytes here because the payload is plain ASCII.
    auto stored = [&](const std::string& where) {
        auto rows = ctx().db->query("SELECT COALESCE(SUM(LENGTH(payload)), 0), COUNT(*) FROM events " + where);
        return std::pair{rows->at(0).i(0), rows->at(0).i(1)};
    };
    // Thirty pads of 7000 make 210000 bytes, about five times the limit, yet each post must get
    // 200: older rows make way instead of new ones being refused.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(post("ins-aaaaaaaaaaaaaaaaaaaaaaaa", 7000), 200);
    auto [one, one_rows] = stored("WHERE installation = 'ins-aaaaaaaaaaaaaaaaaaaaaaaa'");
    EXPECT_LE(one, 40 << 10);
    // Five such payloads come to about 35000 bytes and fit in 40960, six do not, so asking for
    // four leaves one row of slack.
    EXPECT_GE(one_rows, 4);  // the newest are kept
    // A stranger varying the installation id is held by the total.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(post("ins-" + std::to_string(100000000 + i), 7000), 200);
    // The 40 posts carry 280000 bytes under 40 different ids, one event for each, so the
    // per-installation limit cannot be what holds them down.
    EXPECT_LE(stored("").first, 100 << 10);
    // The id is new and 9000 bytes is far below 40960, so this refusal comes from a limit on a
    // single event.
    EXPECT_EQ(post("ins-bbbbbbbbbbbbbbbbbbbbbbbb", 9000), 413);
}

TEST_F(ControlTest, EventsAndStateRefusals) {
    auto c = client();
    auto ev = c.Post("/api/control/v1/events", quve("ins-0123456789abcdef01234567"),
                     Json{{"type", "inbox.refresh"}, {"payload", Json::object()}}.dump(), "application/json");
    EXPECT_EQ(ev->status, 200);
    EXPECT_EQ(c.Post("/api/control/v1/events", quve("ins-x"), Json{{"payload", 1}}.dump(), "application/json")->status,
              400);
    // No account and no installation id: nobody to keep the state for.
    EXPECT_EQ(c.Post("/api/control/v1/notifications/state", Json{{"notification_id", "n"}, {"state", "seen"}}.dump(),
                     "application/json")
                  ->status,
              400);
    // With an installation id there is somebody to keep the state for, so the answer moves from
    // 400 to 404 for the unknown notice.
    EXPECT_EQ(c.Post("/api/control/v1/notifications/state", quve("ins-0123456789abcdef01234567"),
                     Json{{"notification_id", "n_missing"}, {"state", "seen"}}.dump(), "application/json")
                  ->status,
              404);
}

TEST_F(ControlTest, BrokenOperatorFileIsAnErrorNotAnEmptySnapshot) {
    std::ofstream(dir.path / "control.json") << "{ not json";
    EXPECT_EQ(client().Get("/api/control/v1/bootstrap")->status, 500);
}

TEST_F(ControlTest, PublishedUpdateFilesAreServedAsTheyAre) {
    std::filesystem::create_directories(dir.path / "updates");
    std::string manifest =
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"/updates/q.tar.gz","signature":"x"}}})";
    // The streams here are temporaries that close at the end of their statement, so the files are
    // complete before the first request.
    std::ofstream(dir.path / "updates" / "latest.json") << manifest;
    std::ofstream(dir.path / "updates" / "desktop-version.json") << R"({"version":"0.2.0"})";
    std::string package(200000, '\x7f');
    std::ofstream(dir.path / "updates" / "q.tar.gz", std::ios::binary) << package;
    // This file sits one level above updates and does exist, so a 404 for the two encoded
    // ../secret.txt paths means refusal, not a missing file.
    std::ofstream(dir.path / "secret.txt") << "outside";
    auto c = client();
    EXPECT_EQ(c.Get("/updates/latest.json")->body, manifest);
    EXPECT_EQ(body(c.Get("/desktop-version.json"))["version"], "0.2.0");
    EXPECT_EQ(c.Get("/updates/q.tar.gz")->body, package);
    EXPECT_EQ(c.Get("/updates/latest-beta.json")->status, 404);
    for (std::string path : {"/updates/..%2Fsecret.txt", "/updates/%2E%2E%2Fsecret.txt", "/updates/.hidden"})
        EXPECT_EQ(c.Get(path)->status, 404) << path;
    auto dl = c.Get("/dl");
    ASSERT_EQ(dl->status, 200);
    EXPECT_NE(dl->body.find("/updates/q.tar.gz"), std::string::npos);
}

}  // namespace
}  // namespace qvc::test
