// Password login, the account record, the avatar, and how secrets are kept.
#include <fstream>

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

TEST_F(AccountsTest, RepeatedFailuresLockTheAccountForAWhile) {
  add_user("eve@example.com");
  auto c = client();
  auto attempt = [&](const char* pwd) {
    return c.Post("/api/auth/login", Json{{"email", "eve@example.com"}, {"pwd", pwd}}.dump(), "application/json")->status;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("guess"), 401);
  // Locked now: even the right password is refused until the window passes.
  EXPECT_EQ(attempt("correct horse"), 429);
  clock.advance(15 * 60 * 1000 + 1);
  EXPECT_EQ(attempt("correct horse"), 200);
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
  EXPECT_TRUE(path.starts_with("/"));
  EXPECT_EQ(body(c.Get("/api/me", bearer(token)))["avatar"], path);
  auto pic = c.Get(path);
  ASSERT_EQ(pic->status, 200);
  EXPECT_EQ(pic->body, jpeg);
  EXPECT_EQ(pic->get_header_value("Content-Type"), "image/jpeg");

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
