// Two instances serving one vendor from one database (one SQLite file here, or one
// PostgreSQL database under with-postgres.sh): what one of them learns, the other knows.
#include <regex>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

class TwoInstancesTest : public CloudTest {
 protected:
  void SetUp() override {
    start([](ServeOptions& o) { o.trusted_proxies = {"127.0.0.1"}; });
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
    if (second) second->stop();
    CloudTest::TearDown();
  }
  httplib::Client at(char which) {
    httplib::Client c("127.0.0.1", which == 'A' ? port : port_b);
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
    auto r = at(i % 2 ? 'B' : 'A').Post("/api/auth/login", from("203.0.113.50"), attempt.dump(), "application/json");
    ASSERT_EQ(r->status, 401) << i;
  }
  Json right{{"email", "ann@example.com"}, {"pwd", "correct horse"}};
  for (char which : {'A', 'B'})
    EXPECT_EQ(at(which).Post("/api/auth/login", from("203.0.113.50"), right.dump(), "application/json")->status, 429)
        << which;
  EXPECT_EQ(at('B').Post("/api/auth/login", from("198.51.100.3"), right.dump(), "application/json")->status, 200);
}

}  // namespace
}  // namespace qvc::test
