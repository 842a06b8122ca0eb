// Password login, the account record, the avatar, and how secrets are kept.
#include <fstream>
#include <regex>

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
    ctx().login_by_address = std::make_unique<FailureLimiter>(clock.clock(), 4, kWindowMs);
    ctx().login_by_account = std::make_unique<FailureLimiter>(clock.clock(), 2, kWindowMs);
    ctx().limited_login_delay = std::chrono::milliseconds(300);
    add_user("eve@example.com");
  }
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  int attempt(const std::string& from, const char* pwd, const char* email = "eve@example.com") {
    return client()
        .Post("/api/auth/login", {{"X-Forwarded-For", from}}, Json{{"email", email}, {"pwd", pwd}}.dump(),
              "application/json")
        ->status;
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
    EXPECT_EQ(c.Post("/api/agent/avatar", bearer(token), Json{{"data", tc.data}}.dump(), "application/json")->status,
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
