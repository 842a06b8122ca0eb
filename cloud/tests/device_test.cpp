// Device login: the desktop polls, a browser approves on the login page.
#include <regex>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

// Checks device login from the first poll to the token. Polling a code registers it as pending, a
// successful post to /login approves it, and the next poll hands over the token and uses the code
// up. Most tests go over HTTP, while the DeviceCodes test drives DeviceLogins directly with small
// limits. Expiry is reached by moving the manual clock, and the proxied fixture uses
// X-Forwarded-For to make one loopback client look like several.
class DeviceTest : public CloudTest {
protected:
    void SetUp() override {
        start();
        add_user("ann@example.com", "Ann");
    }
    Json poll(const std::string& code) { return body(client().Get("/api/device/poll?code=" + code)); }
    // The form arrives already encoded, with %40 for @ and + for a space. A new client is made for
    // each call, so a session carries over just where the caller passes its cookie.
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

    // Kept in a variable because one poll must serve for status, name and token; a second would
    // find the code used up.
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
    // Cuts the attributes off at the first semicolon, since a browser sends back just name=value.
    // Without a semicolon find gives npos and the whole string stays.
    cookie = cookie.substr(0, cookie.find(';'));

    poll(kCode2);
    httplib::Headers h{{"Cookie", cookie}};
    auto page = client().Get("/login?device=" + kCode2, h);
    ASSERT_EQ(page->status, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
    // Copied out because m holds iterators into page->body.
    std::string csrf = m[1];

    // A wrong token with a good session gives 403, the right token with no session 401. The poll
    // after them shows that neither approved the code.
    EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + std::string(64, '0'), cookie)->status, 403);
    EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + csrf)->status, 401);  // no cookie, no approval
    EXPECT_EQ(poll(kCode2)["status"], "pending");
    EXPECT_EQ(post_form("device=" + kCode2 + "&csrf=" + csrf, cookie)->status, 200);
    EXPECT_EQ(poll(kCode2)["status"], "ok");
}

TEST_F(DeviceTest, CodesExpireAfterTenMinutesAndBadCodesAreExpired) {
    EXPECT_EQ(poll(kCode)["status"], "pending");
    // At 599 seconds the code is still live; two seconds later, at 601, it has passed the
    // 600-second limit. The poll in between must not extend its life.
    clock.advance(10 * 60 * 1000 - 1000);
    EXPECT_EQ(poll(kCode)["status"], "pending");
    clock.advance(2000);
    EXPECT_EQ(poll(kCode)["status"], "expired");
    EXPECT_EQ(client().Get("/login?device=" + kCode)->status, 410);
    EXPECT_EQ(post_form("device=" + kCode + "&email=ann%40example.com&password=correct+horse")->status, 410);

    // Too short, containing a space once decoded, and 65 characters long. The desktop is told
    // expired, while the page answers 400 rather than the 410 of a code that ran out.
    for (std::string bad : {std::string("short"), std::string("has%20space"), std::string(65, 'a')}) {
        EXPECT_EQ(poll(bad)["status"], "expired") << bad;
        EXPECT_EQ(client().Get("/login?device=" + bad)->status, 400) << bad;
    }
}

// Codes are made up by whoever polls; a flood of them must not crowd out a real user's code.
TEST(DeviceCodes, AFloodDisplacesOnlyItsOwnCodesAndANewCodeAlwaysFindsRoom) {
    ManualClock clock(1'000'000);
    TempDir dir;
    auto db = open_data(dir.path, {});
    ASSERT_TRUE(db) << db.error();
    DeviceLogins codes(**db, clock.clock(), /*max_codes=*/64, /*max_per_source=*/8);
    auto code = [](const std::string& who, int n) { return who + "code" + std::to_string(100000 + n); };

    EXPECT_EQ(codes.touch(code("user", 0), "198.51.100.7"), DeviceLogins::State::Pending);
    for (int i = 0; i < 10000; ++i) codes.touch(code("flood", i), "203.0.113.9");
    // One code of the user's plus at most 8 from the flooding source.
    EXPECT_LE(codes.size(), 9u);
    EXPECT_EQ(codes.touch(code("user", 0), "198.51.100.7"), DeviceLogins::State::Pending);
    // The flood's newest codes are live; its oldest were let go.
    EXPECT_EQ(codes.touch(code("flood", 9999), "203.0.113.9"), DeviceLogins::State::Pending);

    // Many sources together fill the table: the oldest entry gives way, the newest code works.
    for (int i = 0; i < 500; ++i)
        codes.touch(code("wide", i), "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_LE(codes.size(), 64u);
    EXPECT_EQ(codes.touch(code("late", 0), "198.51.100.8"), DeviceLogins::State::Pending);
    EXPECT_TRUE(codes.approve(code("late", 0), 42, "198.51.100.8"));
    EXPECT_EQ(codes.take_approval(code("late", 0)), 42);

    // Expired codes answer "expired" for a while, then leave room by themselves.
    clock.advance(DeviceLogins::kLifetimeMs + 1);
    EXPECT_EQ(codes.touch(code("late", 1), "198.51.100.8"), DeviceLogins::State::Pending);
    // Asks from the address that code was first seen at: 499 / 250 is 1 and 499 % 250 is 249.
    EXPECT_EQ(codes.touch(code("wide", 499), "10.0.1.249"), DeviceLogins::State::Expired);
    clock.advance(DeviceLogins::kLifetimeMs + 1);
    codes.touch(code("late", 2), "198.51.100.8");
    // Room for late 2 and for late 1, which has only just expired; the wide codes, two lifetimes
    // old, must be gone.
    EXPECT_LE(codes.size(), 2u);
}

class ProxiedDeviceTest : public DeviceTest {
protected:
    void SetUp() override {
        start([](ServeOptions& o) { o.trusted_proxies = {"127.0.0.1"}; });
        add_user("ann@example.com", "Ann");
    }
    httplib::Headers from(const std::string& client, const std::string& proto = "http") {
        return {{"X-Forwarded-For", client}, {"X-Forwarded-Proto", proto}};
    }
};

TEST_F(ProxiedDeviceTest, AStrangersFloodOfCodesLeavesARealUsersLoginWorking) {
    auto c = client();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(
            body(c.Get("/api/device/poll?code=flood" + std::to_string(1000000 + i), from("203.0.113.9")))["status"],
            "pending");
    // The 300 codes from one address were answered pending one by one, yet at most 16 may remain.
    EXPECT_LE(ctx().devices->size(), 16u);

    EXPECT_EQ(body(c.Get("/api/device/poll?code=" + kCode, from("198.51.100.7")))["status"], "pending");
    EXPECT_EQ(c.Get("/login?device=" + kCode, from("198.51.100.7"))->status, 200);
    auto ok = c.Post("/login", from("198.51.100.7", "https"),
                     "device=" + kCode + "&email=ann%40example.com&password=correct+horse",
                     "application/x-www-form-urlencoded");
    ASSERT_EQ(ok->status, 200);
    EXPECT_EQ(body(c.Get("/api/device/poll?code=" + kCode, from("198.51.100.7")))["status"], "ok");
}

TEST_F(ProxiedDeviceTest, TheWebCookieIsSecureExactlyWhenTheProxyServedHttps) {
    struct Case {
        const char* name;
        httplib::Headers headers;
        bool secure;
    } cases[] = {
        {"https at the trusted proxy", from("198.51.100.7", "https"), true},
        {"plain http at the proxy", from("198.51.100.7", "http"), false},
    };
    for (const auto& tc : cases) {
        // The two cases need different codes, because the login in the first uses its own.
        std::string code = "securecode" + std::string(tc.secure ? "1" : "0") + "xxxxxxxx";
        client().Get("/api/device/poll?code=" + code, tc.headers);
        auto r =
            client().Post("/login", tc.headers, "device=" + code + "&email=ann%40example.com&password=correct+horse",
                          "application/x-www-form-urlencoded");
        ASSERT_EQ(r->status, 200) << tc.name;
        EXPECT_EQ(r->get_header_value("Set-Cookie").find("; Secure") != std::string::npos, tc.secure) << tc.name;
    }
}

TEST_F(DeviceTest, AForwardedProtoFromAnUntrustedPeerDoesNotMarkTheCookie) {
    poll(kCode);
    auto r = client().Post("/login", {{"X-Forwarded-Proto", "https"}},
                           "device=" + kCode + "&email=ann%40example.com&password=correct+horse",
                           "application/x-www-form-urlencoded");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Set-Cookie").find("Secure"), std::string::npos);
}

}  // namespace
}  // namespace qvc::test
