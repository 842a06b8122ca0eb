// The relay between desktop and phone, over HTTP, with session expiry on a hand-moved clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "cloud_fixture.h"

// Tells whether the phone page was built into this binary; the page test below expects a 404 when
// it is zero.
extern "C" const int qv_cloud_mobile_page_present;

namespace qvc::test {
namespace {

using Json = nlohmann::json;

std::string percent_encode(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

const std::string kSid = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghj";
const std::string kKey = "kmnpqrstuvwxyz23456789ABCDEFGHJKMNPQRSTUVWXYZabc";

class RelayTest : public CloudTest {
protected:
    void SetUp() override {
        start([](ServeOptions& o) { o.max_relay_sessions = 3; });
    }

    int reg(const std::string& sid = kSid, const std::string& key = kKey) {
        return client()
            .Post("/api/agent/relay/register",
                  Json{{"sid", sid}, {"key", key}, {"name", "MY-PC"}, {"ver", "0.1.3"}}.dump(), "application/json")
            ->status;
    }
    httplib::Result desktop_poll(int wait_ms, const std::string& key = kKey) {
        return client().Post("/api/agent/relay/poll", Json{{"sid", kSid}, {"key", key}, {"wait_ms", wait_ms}}.dump(),
                             "application/json");
    }
    int push(const Json& msgs, const std::string& key = kKey) {
        return client()
            .Post("/api/agent/relay/push", Json{{"sid", kSid}, {"k", key}, {"msgs", msgs}}.dump(), "application/json")
            ->status;
    }
    int phone_send(const Json& msg, const std::string& key = kKey) {
        return client()
            .Post("/api/agent/relay/p", Json{{"sid", kSid}, {"k", key}, {"msg", msg}}.dump(), "application/json")
            ->status;
    }
    httplib::Result phone_poll(int wait_ms, const std::string& key = kKey) {
        return client().Get("/api/agent/relay/p?sid=" + kSid + "&k=" + key + "&wait_ms=" + std::to_string(wait_ms));
    }
};

TEST_F(RelayTest, TaskReachesDesktopAndProgressReachesPhone) {
    ASSERT_EQ(reg(), 200);
    // A desktop poll already waiting is answered as soon as the phone sends.
    auto waiting = std::async(std::launch::async, [&] { return body(desktop_poll(20000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(phone_send(Json{{"type", "task"}, {"text", "整理桌面"}, {"mode", "work"}, {"at", 1}}), 200);
    Json got = waiting.get();
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, std::chrono::seconds(5));
    ASSERT_EQ(got["msgs"].size(), 1u);
    EXPECT_EQ(Json::parse(got["msgs"][0].get<std::string>())["text"], "整理桌面");

    Json trace{{"type", "trace"}, {"label", "调用模型"}};
    Json done{{"type", "done"}, {"ok", true}, {"text", "好了"}};
    ASSERT_EQ(push({trace.dump()}), 200);
    ASSERT_EQ(push({done.dump()}), 200);
    Json phone = body(phone_poll(25000));
    ASSERT_EQ(phone["msgs"].size(), 2u);
    EXPECT_EQ(phone["msgs"][0], trace.dump());
    EXPECT_EQ(phone["msgs"][1], done.dump());

    // Nothing pending: the poll is held, then answers an empty list.
    auto t0 = std::chrono::steady_clock::now();
    Json empty = body(desktop_poll(300));
    EXPECT_TRUE(empty["msgs"].empty());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(RelayTest, WrongKeyOrUnknownSessionIs401) {
    ASSERT_EQ(reg(), 200);
    std::string wrong = kKey.substr(0, kKey.size() - 1) + "Q";
    EXPECT_EQ(desktop_poll(0, wrong)->status, 401);
    EXPECT_EQ(push({"x"}, wrong), 401);
    EXPECT_EQ(phone_send(Json{{"type", "task"}}, wrong), 401);
    EXPECT_EQ(phone_poll(0, wrong)->status, 401);
    EXPECT_EQ(phone_poll(0, "")->status, 401);
    // Someone else cannot take over a live session id with another key.
    EXPECT_EQ(reg(kSid, wrong), 401);
    EXPECT_EQ(client().Get("/api/agent/relay/dl?sid=" + kSid + "&k=" + wrong + "&id=x")->status, 401);
}

TEST_F(RelayTest, SessionExpires90sAfterLastHeartbeat) {
    ASSERT_EQ(reg(), 200);
    clock.advance(60'000);
    ASSERT_EQ(reg(), 200);  // heartbeat
    clock.advance(89'000);
    EXPECT_EQ(phone_poll(0)->status, 200);
    clock.advance(2'000);
    EXPECT_EQ(phone_poll(0)->status, 401);
    EXPECT_EQ(desktop_poll(0)->status, 401);
    EXPECT_EQ(reg(), 200);  // a fresh registration starts over
}

TEST_F(RelayTest, WaitingPollLearnsItsSessionExpired) {
    ASSERT_EQ(reg(), 200);
    auto waiting = std::async(std::launch::async, [&] { return phone_poll(20000)->status; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clock.advance(91'000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.get(), 401);  // woken by the sweep, not left hanging for 20 s
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(RelayTest, TooManySessionsIs429UntilOneExpires) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(reg("session0000000" + std::to_string(i), kKey), 200);
    EXPECT_EQ(reg("session00000009", kKey), 429);
    clock.advance(91'000);
    EXPECT_EQ(reg("session00000009", kKey), 200);
}

TEST_F(RelayTest, QueuesAreBoundedKeepingTheNewest) {
    ASSERT_EQ(reg(), 200);
    Json msgs = Json::array();
    for (int i = 0; i < 300; ++i) msgs.push_back(Json{{"type", "delta"}, {"text", std::to_string(i)}}.dump());
    ASSERT_EQ(push(msgs), 200);
    std::vector<std::string> got;
    for (;;) {
        Json j = body(phone_poll(0));
        if (j["msgs"].empty()) break;
        for (auto& m : j["msgs"]) got.push_back(m);
    }
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(Json::parse(got.back())["text"], "299");
    EXPECT_EQ(push({std::string(70 << 10, 'x')}), 413);
}

TEST_F(RelayTest, PermissionRequestsReachThePhoneAndItsDecisionReachesTheDesktop) {
    ASSERT_EQ(reg(), 200);
    const std::string id = "perm_5f0c9a1e8b7d4c2fa6e1d3b9c8a7f601";
    Json approval{{"type", "approval"},
                  {"id", id},
                  {"tool", "filesystem.write"},
                  {"toolName", "写入文件"},
                  {"risk", "medium"},
                  {"riskLabel", "中风险"},
                  {"args", "{\"path\":\"a.txt\"}"}};
    // The phone looks away while other turns keep streaming: the request outlives the flood.
    Json msgs = Json::array({approval.dump()});
    for (int i = 0; i < 300; ++i) msgs.push_back(Json{{"type", "delta"}, {"text", std::to_string(i)}}.dump());
    ASSERT_EQ(push(msgs), 200);
    std::vector<Json> got;
    for (;;) {
        Json j = body(phone_poll(0));
        if (j["msgs"].empty()) break;
        for (auto& m : j["msgs"]) got.push_back(Json::parse(m.get<std::string>()));
    }
    ASSERT_EQ(got.size(), 256u);
    EXPECT_EQ(got.front(), approval);
    EXPECT_EQ(got[1]["text"], "45");  // the oldest progress gave way instead
    EXPECT_EQ(got.back()["text"], "299");

    // Only the session's own phone can answer; its decision reaches the desktop as sent.
    Json decision{{"type", "decision"}, {"id", id}, {"decision", "allow"}};
    EXPECT_EQ(phone_send(decision, kKey.substr(1) + "x"), 401);
    ASSERT_EQ(phone_send(decision), 200);
    Json desk = body(desktop_poll(0));
    ASSERT_EQ(desk["msgs"].size(), 1u);
    EXPECT_EQ(Json::parse(desk["msgs"][0].get<std::string>()), decision);
}

TEST_F(RelayTest, PhoneFileReachesDesktop) {
    ASSERT_EQ(reg(), 200);
    std::string bytes = "PDF\0bytes", name = "报告.pdf";
    bytes.push_back('\xff');
    auto up = client().Post("/api/agent/relay/up?sid=" + kSid + "&k=" + kKey + "&name=" + percent_encode(name), bytes,
                            "application/octet-stream");
    ASSERT_EQ(up->status, 200) << up->body;
    Json note = Json::parse(body(desktop_poll(0))["msgs"][0].get<std::string>());
    EXPECT_EQ(note["type"], "file");
    EXPECT_EQ(note["name"], name);
    EXPECT_EQ(note["size"], bytes.size());
    auto dl = client().Get("/api/agent/relay/dl?sid=" + kSid + "&k=" + kKey + "&id=" + note["id"].get<std::string>());
    ASSERT_EQ(dl->status, 200);
    EXPECT_EQ(dl->body, bytes);
}

TEST_F(RelayTest, PhonePageKeepsItsKeyedAddressToItself) {
    auto r = client().Get("/remote?sid=" + kSid + "&k=" + kKey + "&name=PC");
    ASSERT_TRUE(r);
    if (!qv_cloud_mobile_page_present) {
        EXPECT_EQ(r->status, 404);
        return;
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
}

// One client address may not take the relay for itself: its registrations and held polls are
// capped, and held polls together never take the whole worker pool.
class RelayLimitTest : public CloudTest {
protected:
    void SetUp() override {
        start([](ServeOptions& o) {
            o.trusted_proxies = {"127.0.0.1"};
            o.max_relay_sessions_per_client = 4;
            o.max_threads = 16;  // 8 held polls at most
        });
    }
    int reg_from(const std::string& who, const std::string& sid) {
        return client()
            .Post("/api/agent/relay/register", {{"X-Forwarded-For", who}},
                  Json{{"sid", sid}, {"key", kKey}, {"name", "PC"}, {"ver", "1"}}.dump(), "application/json")
            ->status;
    }
    std::future<int> hold_poll(const std::string& sid) {
        return std::async(std::launch::async, [this, sid] {
            auto r = client().Post("/api/agent/relay/poll", Json{{"sid", sid}, {"key", kKey}, {"wait_ms", 3000}}.dump(),
                                   "application/json");
            return r ? r->status : -1;
        });
    }
};

// Starting at 1000 keeps the ids the same length: sid_n(4) is "sessionnumber1004".
std::string sid_n(int n) { return "sessionnumber" + std::to_string(1000 + n); }

TEST_F(RelayLimitTest, RegistrationsArePerClientAndOthersStillGetIn) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(reg_from("203.0.113.9", sid_n(i)), 200);
    EXPECT_EQ(reg_from("203.0.113.9", sid_n(4)), 429);
    EXPECT_EQ(reg_from("203.0.113.9", sid_n(0)), 200);  // its heartbeats still count
    EXPECT_EQ(reg_from("198.51.100.7", sid_n(5)), 200);
    clock.advance(91'000);
    EXPECT_EQ(reg_from("203.0.113.9", sid_n(6)), 200);  // expired sessions free their client's room
}

TEST_F(RelayLimitTest, HeldPollsAreCappedPerSessionAndInTotalSoOtherRoutesAnswer) {
    User u = add_user("ann@example.com");
    std::string token = token_for(u);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(reg_from("10.0.0." + std::to_string(i), sid_n(i)), 200);

    // Two polls per side per session are held; a third is answered at once.
    std::vector<std::future<int>> held;
    held.push_back(hold_poll(sid_n(0)));
    held.push_back(hold_poll(sid_n(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    auto third = client().Post("/api/agent/relay/poll",
                               Json{{"sid", sid_n(0)}, {"key", kKey}, {"wait_ms", 3000}}.dump(), "application/json");
    EXPECT_EQ(third->status, 429);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    // Across sessions: half the pool (8) may wait; the rest of the pool still serves the account.
    for (int i = 1; i < 5; ++i) {
        held.push_back(hold_poll(sid_n(i)));
        held.push_back(hold_poll(sid_n(i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int refused_at_once = 0;
    for (auto& f : held)
        if (f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready && f.get() == 429) ++refused_at_once;
    EXPECT_EQ(refused_at_once, 2);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) ASSERT_EQ(client().Get("/api/me", bearer(token))->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    for (auto& f : held) {
        if (f.valid()) EXPECT_EQ(f.get(), 200);
    }
}

// A raw connection that announces a 20 MiB upload and sends none of it: the service must
// answer from the headers alone, not wait for the body.
TEST_F(RelayTest, AnUploadToAnUnknownSessionIsRefusedBeforeItsBodyIsRead) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head = "POST /api/agent/relay/up?sid=" + kSid + "&k=" + kKey +
                       "&name=a.bin HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Length: 20971520\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0) << "no answer before the body";
    EXPECT_TRUE(std::string(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 401"))
        << std::string(buf, static_cast<size_t>(n));
}

}  // namespace
}  // namespace qvc::test
