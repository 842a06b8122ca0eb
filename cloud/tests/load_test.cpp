// A stranger floods the service while a real user works: device codes, failed logins from one
// address, relay registrations and held long polls all at once. Every loop is bounded in count
// and time (a few seconds), and everything stays on loopback. The service sits behind the
// reverse proxy the README recommends, so clients are told apart by X-Forwarded-For.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr auto kFloodFor = std::chrono::seconds(4);
const std::string kKey = "loadtest-key-0123456789abcdefghjkmnpq";

class LoadTest : public CloudTest {
protected:
    void SetUp() override {
        start([](ServeOptions& o) {
            o.trusted_proxies = {"127.0.0.1"};
            o.max_threads = 16;  // the pool size at which held polls once starved every other route
        });
    }

    static httplib::Headers from(const std::string& client) { return {{"X-Forwarded-For", client}}; }

    // Times of `n` account reads on one kept-alive connection.
    std::vector<double> me_times_us(const std::string& token, int n) {
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        std::vector<double> times;
        for (int i = 0; i < n; ++i) {
            auto t0 = Steady::now();
            auto r = c.Get("/api/me", bearer(token));
            times.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
            EXPECT_TRUE(r && r->status == 200);
        }
        return times;
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    // Runs `step(i)` until `limit` steps, the flood's time, or `stop`; a short pause between
    // steps keeps the stranger's own threads from taking both of the machine's cores.
    std::thread flood(int limit, std::function<void(httplib::Client&, int)> step) {
        return std::thread([this, limit, step = std::move(step)] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            auto until = Steady::now() + kFloodFor;
            for (int i = 0; i < limit && !m_stop && Steady::now() < until; ++i) {
                step(c, i);
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
};

TEST_F(LoadTest, ARealUserSignsInAndConnectsWhileAStrangerFloodsTheService) {
    User victim = add_user("ann@example.com", "Ann");
    std::string token = token_for(victim);
    // The unloaded figure pools reads before and after the flood, so the machine's own drift
    // (other programs come and go) weighs on both sides of the comparison alike.
    std::vector<double> quiet = me_times_us(token, 150);

    const auto flood_ends = Steady::now() + kFloodFor;
    std::vector<std::thread> strangers;
    strangers.push_back(flood(20000, [](httplib::Client& c, int i) {
        c.Get("/api/device/poll?code=floodcode" + std::to_string(1000000 + i), from("203.0.113.1"));
    }));
    strangers.push_back(flood(3000, [](httplib::Client& c, int) {
        c.Post("/api/auth/login", from("203.0.113.2"), Json{{"email", "ann@example.com"}, {"pwd", "guess"}}.dump(),
               "application/json");
    }));
    strangers.push_back(flood(20000, [](httplib::Client& c, int i) {
        c.Post("/api/agent/relay/register", from("203.0.113.3"),
               Json{{"sid", "floodsession" + std::to_string(1000000 + i)}, {"key", kKey}}.dump(), "application/json");
    }));
    // Sessions of the stranger's own whose long polls try to pin every worker.
    for (int s = 0; s < 6; ++s) {
        std::string sid = "holdsession" + std::to_string(1000 + s);
        client().Post("/api/agent/relay/register", from("203.0.113.4"), Json{{"sid", sid}, {"key", kKey}}.dump(),
                      "application/json");
        for (int side = 0; side < 2; ++side)
            strangers.push_back(flood(2000, [sid](httplib::Client& c, int) {
                c.Post("/api/agent/relay/poll", Json{{"sid", sid}, {"key", kKey}, {"wait_ms", 3000}}.dump(),
                       "application/json");
            }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto user = client();
    const auto me = from("198.51.100.7");
    // Device login, as the desktop and the browser do it.
    const std::string code = "realusercode23456789abcdefghjkmn";
    EXPECT_EQ(body(user.Get("/api/device/poll?code=" + code, me))["status"], "pending");
    auto approve = user.Post("/login", me, "device=" + code + "&email=ann%40example.com&password=correct+horse",
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(approve);
    EXPECT_EQ(approve->status, 200) << approve->body;
    Json polled = body(user.Get("/api/device/poll?code=" + code, me));
    EXPECT_EQ(polled["status"], "ok") << polled.dump();
    // Password login to the very account the stranger is guessing at.
    auto login = user.Post("/api/auth/login", me, Json{{"email", "ann@example.com"}, {"pwd", "correct horse"}}.dump(),
                           "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200) << login->body;
    // The desktop's relay session.
    auto reg = user.Post("/api/agent/relay/register", me,
                         Json{{"sid", "realusersession234567"}, {"key", kKey}, {"name", "PC"}, {"ver", "1"}}.dump(),
                         "application/json");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->status, 200) << reg->body;
    double loaded = median(me_times_us(token, 300));
    const bool measured_under_flood = Steady::now() < flood_ends;

    m_stop = true;
    for (auto& t : strangers) t.join();
    auto after = me_times_us(token, 150);
    quiet.insert(quiet.end(), after.begin(), after.end());
    double unloaded = median(quiet);
    std::printf("account reads: median %.0f us unloaded, %.0f us under the flood; %d stranger requests\n", unloaded,
                loaded, m_sent.load());
    EXPECT_TRUE(measured_under_flood);
    EXPECT_GT(m_sent.load(), 200);  // far past every per-client bound, even on a busy machine
    EXPECT_LE(ctx().devices->size(), 20u);
    EXPECT_LE(loaded, 1.5 * unloaded) << "unloaded median " << unloaded << " us, under the flood " << loaded << " us";
}

}  // namespace
}  // namespace qvc::test
