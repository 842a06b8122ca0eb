// Two instances serving one vendor from one database (one SQLite file here, or one
// PostgreSQL database under with-postgres.sh): what one of them learns, the other knows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

// Runs two services on one database and checks that work begun at one can be finished at the
// other. Instance A is the fixture's service and B is made from a copy of its options with the
// same manual clock; at() picks between them by port. Device codes, failed login counts and relay
// messages cross over in turn. The last test puts a child process running the real binary in A's
// place and kills it while it holds a poll.
class TwoInstancesTest : public CloudTest {
protected:
    void SetUp() override {
        start([](ServeOptions& o) { o.trusted_proxies = {"127.0.0.1"}; });
        // Copying the options gives B the same data directory and database. Port 0 asks the system
        // for a free port, which bind returns, so B does not clash with the first instance.
        ServeOptions o = ctx().options;
        o.port = 0;
        auto created = Service::create(o, clock.clock());
        ASSERT_TRUE(created) << created.error();
        second = std::move(*created);
        auto p = second->bind();
        ASSERT_TRUE(p) << p.error();
        port_b = *p;
        second->start();
        add_user("ann@example.com", "Ann");
    }
    void TearDown() override {
        // B stops first because it works on the base fixture's data. The pointer is null when
        // SetUp gave up early.
        if (second) second->stop();
        CloudTest::TearDown();
    }
    httplib::Client at(char which) {
        httplib::Client c("127.0.0.1", which == 'A' ? port : port_b);
        // Longer than the 20 seconds a poll below may be held, so the client does not give up
        // first.
        c.set_read_timeout(40);
        return c;
    }
    static httplib::Headers from(const std::string& address) { return {{"X-Forwarded-For", address}}; }

    std::unique_ptr<Service> second;
    int port_b = 0;
};

const std::string kCode = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghj";

TEST_F(TwoInstancesTest, ADeviceLoginStartedOnOneCompletesOnTheOther) {
    auto desktop = at('A'), browser = at('B');
    EXPECT_EQ(body(desktop.Get("/api/device/poll?code=" + kCode))["status"], "pending");
    // The page comes from one instance and its form goes to the other.
    auto page = at('A').Get("/login?device=" + kCode);
    ASSERT_EQ(page->status, 200);
    auto ok = browser.Post("/login", "device=" + kCode + "&email=ann%40example.com&password=correct+horse",
                           "application/x-www-form-urlencoded");
    ASSERT_EQ(ok->status, 200) << ok->body;
    std::string cookie = ok->get_header_value("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));

    Json approved = body(desktop.Get("/api/device/poll?code=" + kCode));
    ASSERT_EQ(approved["status"], "ok");
    EXPECT_EQ(at('B').Get("/api/me", bearer(approved["token"]))->status, 200);
    EXPECT_EQ(body(at('B').Get("/api/device/poll?code=" + kCode))["status"], "expired");  // handed out once

    // A signed-in browser's form token from one instance is good at the other.
    const std::string next = "bcdefghjkmnpqrstuvwxyz23456789AB";
    // This code is started and its page rendered at B, then it is approved and collected at A.
    at('B').Get("/api/device/poll?code=" + next);
    auto again = at('B').Get("/login?device=" + next, {{"Cookie", cookie}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(again->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
    auto approve = at('A').Post("/login", {{"Cookie", cookie}}, "device=" + next + "&csrf=" + m[1].str(),
                                "application/x-www-form-urlencoded");
    EXPECT_EQ(approve->status, 200) << approve->body;
    EXPECT_EQ(body(at('A').Get("/api/device/poll?code=" + next))["status"], "ok");
}

TEST_F(TwoInstancesTest, FailedLoginsSpreadOverBothLockTheAddressAsOneWould) {
    // Twenty wrong passwords from one address, alternately through each instance, each at an
    // account of its own so that only the address limit is in play.
    for (int i = 0; i < 20; ++i) {
        Json attempt{{"email", "nobody" + std::to_string(i) + "@example.com"}, {"pwd", "guess"}};
        // Even turns go to A and odd ones to B, so each sees 10 failures; they reach 20 for the
        // address only when both instances' counts are added up.
        auto r =
            at(i % 2 ? 'B' : 'A').Post("/api/auth/login", from("203.0.113.50"), attempt.dump(), "application/json");
        ASSERT_EQ(r->status, 401) << i;
    }
    Json right{{"email", "ann@example.com"}, {"pwd", "correct horse"}};
    // Even the right password is now refused at both. The same login from another address passes
    // below, so the lock is on the address and not on Ann's account.
    for (char which : {'A', 'B'})
        EXPECT_EQ(at(which).Post("/api/auth/login", from("203.0.113.50"), right.dump(), "application/json")->status,
                  429)
            << which;
    EXPECT_EQ(at('B').Post("/api/auth/login", from("198.51.100.3"), right.dump(), "application/json")->status, 200);
}

const std::string kSid = "instances-session-1", kKey = "instances-key-0123456789";

Json relay_poll(httplib::Client& c, int wait_ms) {
    auto r = c.Post("/api/agent/relay/poll", Json{{"sid", kSid}, {"key", kKey}, {"wait_ms", wait_ms}}.dump(),
                    "application/json");
    // A failed request gives a null value and bad JSON a discarded one, so the parse itself does
    // not throw.
    return r && r->status == 200 ? Json::parse(r->body, nullptr, false) : Json();
}

TEST_F(TwoInstancesTest, APhonesPushThroughOneReachesTheDesktopsPollHeldByTheOther) {
    auto reg = at('A').Post("/api/agent/relay/register", Json{{"sid", kSid}, {"key", kKey}, {"name", "PC"}}.dump(),
                            "application/json");
    ASSERT_EQ(reg->status, 200);
    // Three rounds show that a new poll can be woken again and that a delivered message does not
    // come back: each round expects exactly one.
    for (int round = 0; round < 3; ++round) {
        auto held = std::async(std::launch::async, [&] {
            auto c = at('A');
            auto t0 = std::chrono::steady_clock::now();
            Json got = relay_poll(c, 20000);
            return std::pair{got, std::chrono::steady_clock::now() - t0};
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poll is held by now
        std::string task = Json{{"type", "task"}, {"text", "第 " + std::to_string(round) + " 件"}}.dump();
        auto sent = at('B').Post("/api/agent/relay/p", Json{{"sid", kSid}, {"k", kKey}, {"msg", task}}.dump(),
                                 "application/json");
        ASSERT_EQ(sent->status, 200);
        auto [got, waited] = held.get();
        ASSERT_EQ(got["msgs"].size(), 1u) << got.dump();
        EXPECT_EQ(got["msgs"][0], task);
        // Woken, not found by the poll running out.
        EXPECT_LT(waited, std::chrono::seconds(10));
    }
    // And back: the desktop pushes through B, the phone polls A.
    auto push = at('B').Post("/api/agent/relay/push", Json{{"sid", kSid}, {"k", kKey}, {"msgs", {"进度"}}}.dump(),
                             "application/json");
    ASSERT_EQ(push->status, 200);
    // With no wait allowed, the message must already be stored when this request arrives.
    auto phone = at('A').Get("/api/agent/relay/p?sid=" + kSid + "&k=" + kKey + "&wait_ms=0");
    ASSERT_EQ(phone->status, 200);
    EXPECT_EQ(body(phone)["msgs"], Json::array({"进度"}));
}

// The first instance as a program of its own, so it can be killed outright.
struct Program {
    pid_t pid = -1;
    int port = 0;
    Program() = default;
    // Takes the pid away from the source, so that one object alone kills the child.
    Program(Program&& other) noexcept : pid(std::exchange(other.pid, -1)), port(other.port) {}
    ~Program() {
        // The guard matters: kill with -1 would signal every process this user may signal. The
        // waitpid after it reaps the child so that no zombie is left.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

Program start_program(const ServeOptions& o) {
    std::vector<std::string> args{"--port", "0", "--data", o.data_dir.string(), "--trusted-proxy", "127.0.0.1"};
    if (!o.database.url.empty()) {
        // The child inherits the environment, so the name of the password variable is enough and
        // the password stays off the command line.
        args.insert(args.end(), {"--database", o.database.url, "--database-password-env", o.database.password_env});
    }
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(QV_CLOUD_BINARY)};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QV_CLOUD_BINARY, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output that
        // fork copied from the parent.
        _exit(127);
    }
    // Without this the parent would hold the write end open itself, and fgets would wait forever
    // if the child died without printing.
    close(fds[1]);
    Program p;
    p.pid = pid;
    FILE* out = fdopen(fds[0], "r");
    char line[256] = "";
    if (fgets(line, sizeof line, out)) {
        std::string text(line);
        // The last colon is the one before the port: a line ending in :8080 gives 8080, as stoi
        // stops at the newline. A first line without the prefix leaves port at 0, which the test
        // checks.
        auto colon = text.rfind(':');
        if (text.starts_with("QUVERA_CLOUD_URL=") && colon != std::string::npos)
            p.port = std::stoi(text.substr(colon + 1));
    }
    fclose(out);
    return p;
}

TEST_F(TwoInstancesTest, KillingTheInstanceHoldingThePollLosesNoMessage) {
    Program a = start_program(ctx().options);
    ASSERT_GT(a.port, 0);
    httplib::Client to_a("127.0.0.1", a.port);
    to_a.set_read_timeout(40);
    auto reg = to_a.Post("/api/agent/relay/register", Json{{"sid", kSid}, {"key", kKey}, {"name", "PC"}}.dump(),
                         "application/json");
    ASSERT_TRUE(reg) << httplib::to_string(reg.error()) << " port " << a.port;
    ASSERT_EQ(reg->status, 200);
    auto held = std::async(std::launch::async, [&] {
        return to_a.Post("/api/agent/relay/poll", Json{{"sid", kSid}, {"key", kKey}, {"wait_ms", 20000}}.dump(),
                         "application/json");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(a.pid, SIGKILL);
    waitpid(a.pid, nullptr, 0);
    // The child is already reaped and its number may be reused, so -1 keeps the destructor from
    // signalling some other process.
    a.pid = -1;
    EXPECT_FALSE(held.get());  // the desktop's poll broke off with the instance

    // Meanwhile the phone, through the instance still serving, sends two messages.
    for (const char* text : {"第一条", "第二条"}) {
        auto sent = at('B').Post("/api/agent/relay/p", Json{{"sid", kSid}, {"k", kKey}, {"msg", text}}.dump(),
                                 "application/json");
        ASSERT_EQ(sent->status, 200);
    }
    auto b = at('B');
    // The session was registered through the killed instance, so B has to find it in what the two
    // share. Both texts must come in the order sent.
    Json got = relay_poll(b, 5000);
    EXPECT_EQ(got["msgs"], Json::array({"第一条", "第二条"}));
}

}  // namespace
}  // namespace qvc::test
