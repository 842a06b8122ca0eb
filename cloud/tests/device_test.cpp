// Device login: the desktop polls, a browser approves on the login page.
#include <regex>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

class DeviceTest : public CloudTest {
 protected:
  void SetUp() override {
    start();
    add_user("ann@example.com", "Ann");
  }
  Json poll(const std::string& code) { return body(client().Get("/api/device/poll?code=" + code)); }
  httplib::Result post_form(const std::string& form, const std::string& cookie = "") {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return client().Post("/login", h, form, "application/x-www-form-urlencoded");
  }
};

const std::string kCode = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghj";
const std::string kCode2 = "bcdefghjkmnpqrstuvwxyz23456789AB";

TEST_F(DeviceTest, SignInOnThePageApprovesTheDeviceOnce) {
  EXPECT_EQ(poll(kCode)["status"], "pending");
  auto page = client().Get("/login?device=" + kCode);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);

  auto wrong = post_form("device=" + kCode + "&email=ann%40example.com&password=nope");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(poll(kCode)["status"], "pending");

  auto ok = post_form("device=" + kCode + "&email=ann%40example.com&password=correct+horse");
  ASSERT_EQ(ok->status, 200);
  EXPECT_NE(ok->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);

  Json approved = poll(kCode);
  ASSERT_EQ(approved["status"], "ok");
  EXPECT_EQ(approved["name"], "Ann");
  EXPECT_EQ(client().Get("/api/me", bearer(approved["token"]))->status, 200);
  EXPECT_EQ(poll(kCode)["status"], "expired");  // the token is handed out only once
}

TEST_F(DeviceTest, SignedInBrowserApprovesWithItsFormToken) {
  poll(kCode);
  auto first = post_form("device=" + kCode + "&email=ann%40example.com&password=correct+horse");
  std::string cookie = first->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  poll(kCode2);
  httplib::Headers h{{"Cookie", cookie}};
  auto page = client().Get("/login?device=" + kCode2, h);
  ASSERT_EQ(page->status, 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
  std::string csrf = m[1];

  EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + std::string(64, '0'), cookie)->status, 403);
  EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + csrf)->status, 401);  // no cookie, no approval
  EXPECT_EQ(poll(kCode2)["status"], "pending");
  EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + csrf, cookie)->status, 200);
  EXPECT_EQ(poll(kCode2)["status"], "ok");
}

TEST_F(DeviceTest, CodesExpireAfterTenMinutesAndBadCodesAreExpired) {
  EXPECT_EQ(poll(kCode)["status"], "pending");
  clock.advance(10 * 60 * 1000 - 1000);
  EXPECT_EQ(poll(kCode)["status"], "pending");
  clock.advance(2000);
  EXPECT_EQ(poll(kCode)["status"], "expired");
  EXPECT_EQ(client().Get("/login?device=" + kCode)->status, 410);
  EXPECT_EQ(post_form("device=" + kCode + "&email=ann%40example.com&password=correct+horse")->status, 410);

  for (std::string bad : {std::string("short"), std::string("has%20space"), std::string(65, 'a')}) {
    EXPECT_EQ(poll(bad)["status"], "expired") << bad;
    EXPECT_EQ(client().Get("/login?device=" + bad)->status, 400) << bad;
  }
}

}  // namespace
}  // namespace qvc::test
