// Password login, the account record, the avatar, and how secrets are kept.
#include <fstream>
#include <regex>
#include <thread>

#include "cloud_fixture.h"
#include "crypto.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

class AccountsTest : public CloudTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(AccountsTest, LoginAnswersTokenThatOpensTheAccount) {
    add_user("ann@example.com", "Ann", 4500);
    auto c = client();
    // E-mail case and surrounding spaces do not matter; the password is exact.
    auto r = c.Post("/api/auth/login", Json{{"email", "  Ann@Example.com "}, {"pwd", "correct horse"}}.dump(),
                    "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json j = body(r);
    std::string token = j["token"];
    EXPECT_EQ(j["name"], "Ann");
    auto me = c.Get("/api/me", bearer(token));
    ASSERT_EQ(me->status, 200);
    EXPECT_EQ(body(me)["name"], "Ann");
    EXPECT_EQ(body(me)["avatar"], "");
    EXPECT_EQ(body(me)["points"], 4500);
}

TEST_F(AccountsTest, LoginAndAccountRefusals) {
    add_user("bob@example.com");
    auto c = client();
    struct Case {
        Json body;
        int status;
    } cases[] = {
        {{{"email", "bob@example.com"}, {"pwd", "wrong"}}, 401},
        {{{"email", "nobody@example.com"}, {"pwd", "correct horse"}}, 401},
        {{{"email", "bob@example.com"}}, 400},
        {{{"email", 5}, {"pwd", "x"}}, 400},
    };
    for (const auto& tc : cases) {
        auto r = c.Post("/api/auth/login", tc.body.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, tc.status) << tc.body.dump();
        EXPECT_TRUE(body(r)["message"].is_string()) << r->body;
        EXPECT_FALSE(body(r).contains("token"));
    }
    EXPECT_EQ(c.Get("/api/me")->status, 401);
    EXPECT_EQ(c.Get("/api/me", bearer("not-a-token"))->status, 401);
}

// The service behind the reverse proxy the README recommends: every connection comes from the
// proxy (loopback here), and the client's own address arrives in X-Forwarded-For. The limits
// are small here (an address is locked after 4 failures, an account slowed after 2) so the
// rules show without dozens of password hashes.
class LoginLimitTest : public CloudTest {
protected:
    void SetUp() override { start_limited(true); }
    void start_limited(bool behind_proxy) {
        start([behind_proxy](ServeOptions& o) {
            if (behind_proxy) o.trusted_proxies = {"127.0.0.1"};
        });
        ctx().login_by_address = std::make_unique<FailureLimiter>(*ctx().db, clock.clock(), 4, kWindowMs);
        ctx().login_by_account = std::make_unique<FailureLimiter>(*ctx().db, clock.clock(), 2, kWindowMs);
        ctx().limited_login_delay = std::chrono::milliseconds(300);
        add_user("eve@example.com");
    }
    static constexpr int64_t kWindowMs = 15 * 60 * 1000;
    int attempt(const std::string& from, const char* pwd, const char* email = "eve@example.com") {
        return attempt_with({{"X-Forwarded-For", from}}, pwd, email);
    }
    int attempt_with(const httplib::Headers& headers, const char* pwd, const char* email = "eve@example.com") {
        auto r =
            client().Post("/api/auth/login", headers, Json{{"email", email}, {"pwd", pwd}}.dump(), "application/json");
        return r ? r->status : -1;
    }
};

TEST_F(LoginLimitTest, GuessesLockTheGuessersAddressButOnlySlowTheAccount) {
    // A stranger guesses from one address, at the victim's account and at unknown ones.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(attempt("203.0.113.9", "guess"), 401);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(attempt("203.0.113.9", "guess", "nobody@example.com"), 401);
    EXPECT_EQ(attempt("203.0.113.9", "correct horse"), 429);  // that address is locked, whatever it sends

    // The owner, from elsewhere, still gets in: later than usual, but never locked out.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(attempt("198.51.100.7", "correct horse"), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    // Another address is judged on its own, and the owner's success cleared the account's count.
    EXPECT_EQ(attempt("198.51.100.8", "wrong"), 401);
    add_user("kai@example.com");
    EXPECT_EQ(attempt("198.51.100.8", "correct horse", "kai@example.com"), 200);

    clock.advance(kWindowMs + 1);
    EXPECT_EQ(attempt("203.0.113.9", "correct horse"), 200);
}

TEST_F(LoginLimitTest, ForwardingHeadersCountOnlyFromATrustedProxy) {
    // A hop the client wrote itself sits left of the proxy's own entry and is not believed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("10.1.1.1, 203.0.113.5", "guess", "x@example.com"), 401);
    EXPECT_EQ(attempt("10.1.1.2, 203.0.113.5", "correct horse"), 429);
    EXPECT_EQ(attempt("203.0.113.6", "correct horse"), 200);
}

TEST_F(LoginLimitTest, EveryForwardedForLineIsReadAndTheProxysEntryWins) {
    // The client sends lines of its own, a new address each time; the proxy adds its entry for
    // the real client as a line of its own after them, or at the end of the client's last line.
    struct Case {
        const char* name;
        std::function<httplib::Headers(int)> headers;
    } cases[] = {
        {"proxy's own line",
         [](int i) {
             return httplib::Headers{{"X-Forwarded-For", "10.2.0." + std::to_string(i)},
                                     {"X-Forwarded-For", "203.0.113.40"}};
         }},
        {"proxy's entry on the last of several lines",
         [](int i) {
             return httplib::Headers{{"X-Forwarded-For", "10.3.0." + std::to_string(i)},
                                     {"X-Forwarded-For", "10.4.0." + std::to_string(i) + ", 203.0.113.41"}};
         }},
        {"a chain of trusted proxies",
         [](int i) {
             return httplib::Headers{{"X-Forwarded-For", "10.5.0." + std::to_string(i)},
                                     {"X-Forwarded-For", "203.0.113.42, 127.0.0.1"}};
         }},
    };
    for (const auto& tc : cases) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt_with(tc.headers(i), "guess", "x@example.com"), 401) << tc.name;
        EXPECT_EQ(attempt_with(tc.headers(9), "correct horse"), 429) << tc.name;
    }
    // However long the client's part, the right end decides.
    httplib::Headers padded{{"X-Forwarded-For", std::string(6000, '1')}, {"X-Forwarded-For", "203.0.113.40"}};
    EXPECT_EQ(attempt_with(padded, "correct horse"), 429);
    EXPECT_EQ(attempt("203.0.113.43", "correct horse"), 200);
}

TEST_F(LoginLimitTest, TheOwnersPasswordGetsInWhileStrangersHoldEveryDelayedSlot) {
    ctx().delayed_logins = std::make_unique<Gate>(1);
    ctx().limited_login_delay = std::chrono::milliseconds(2000);
    add_user("own@example.com");
    // Strangers from addresses still below their own limit have slowed the account down.
    EXPECT_EQ(attempt("203.0.113.70", "guess", "own@example.com"), 401);
    EXPECT_EQ(attempt("203.0.113.71", "guess", "own@example.com"), 401);
    // One more stranger now sits in the only delayed slot.
    std::thread stranger([&] { EXPECT_EQ(attempt("203.0.113.72", "guess", "own@example.com"), 401); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int other = 0;
    std::thread second([&] { other = attempt("203.0.113.73", "guess", "own@example.com"); });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(attempt("198.51.100.20", "correct horse", "own@example.com"), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));  // later, not refused
    second.join();
    stranger.join();
    EXPECT_EQ(other, 429);  // a guess finding no slot free is still refused, not let through quickly
}

class DirectLoginLimitTest : public LoginLimitTest {
protected:
    void SetUp() override { start_limited(false); }
};

TEST_F(DirectLoginLimitTest, WithoutATrustedProxyForwardingHeadersAreIgnored) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("10.0.0." + std::to_string(i), "g", "x@example.com"), 401);
    EXPECT_EQ(attempt("10.0.0.99", "correct horse"), 429);
}

TEST_F(AccountsTest, PasswordsAndTokensAreNotStoredInTheClear) {
    User u = add_user("kim@example.com");
    std::string token = token_for(u);
    auto rows = ctx().db->query("SELECT pwhash FROM users");
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->at(0).s(0).starts_with("$argon2id$"));
    std::ifstream db(dir.path / "cloud.db", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
    std::ifstream wal(dir.path / "cloud.db-wal", std::ios::binary);
    bytes.append((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
    EXPECT_EQ(bytes.find(token), std::string::npos);
}

TEST_F(AccountsTest, AvatarIsStoredAndServed) {
    User u = add_user("pic@example.com");
    std::string token = token_for(u);
    auto c = client();
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, 'x');
    std::string data = "data:image/jpeg;base64," + base64_encode(jpeg);
    auto r = c.Post("/api/agent/avatar", bearer(token), Json{{"data", data}}.dump(), "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    std::string path = body(r)["avatar"];
    // Served under a random name: nobody walks the avatars by counting account ids.
    EXPECT_TRUE(std::regex_match(path, std::regex("^/avatars/[0-9a-f]{32}$"))) << path;
    EXPECT_EQ(c.Get("/avatars/" + std::to_string(u.id))->status, 404);
    EXPECT_EQ(body(c.Get("/api/me", bearer(token)))["avatar"], path);
    auto pic = c.Get(path);
    ASSERT_EQ(pic->status, 200);
    EXPECT_EQ(pic->body, jpeg);
    EXPECT_EQ(pic->get_header_value("Content-Type"), "image/jpeg");
    // A new picture gets a new name; the old address stops answering.
    auto again = c.Post("/api/agent/avatar", bearer(token), Json{{"data", data}}.dump(), "application/json");
    std::string next = body(again)["avatar"];
    EXPECT_NE(next, path);
    EXPECT_EQ(c.Get(path)->status, 404);
    EXPECT_EQ(c.Get(next)->status, 200);

    struct Case {
        std::string data;
        int status;
    } bad[] = {
        {"data:text/html;base64," + base64_encode("<script>"), 400},
        {"data:image/png;base64," + base64_encode("<svg onload=x>"), 400},
        {"data:image/jpeg;base64,@@@", 400},
    };
    for (const auto& tc : bad)
        EXPECT_EQ(
            c.Post("/api/agent/avatar", bearer(token), Json{{"data", tc.data}}.dump(), "application/json")->status,
            tc.status);
    EXPECT_EQ(c.Post("/api/agent/avatar", Json{{"data", data}}.dump(), "application/json")->status, 401);
}

TEST_F(AccountsTest, OversizedOrUnlengthedBodiesAreRefusedUnread) {
    auto c = client();
    std::string big(100 << 10, 'x');
    auto r = c.Post("/api/auth/login", big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
}

}  // namespace
}  // namespace qvc::test
