#include "webview/transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "app/app.h"
#include "bridge/domains.h"
#include "platform/system_info.h"
#include "webview/shell_session.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(Encoding, TextAnswersReadBackExactlyAndBrokenTextGetsReplacementMarks) {
    struct Case {
        std::string value;
        std::string read_back;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {std::string("ctl \x01\x1f\n\r\t\b\f del \x7f nul ") + '\0' + "!",
         std::string("ctl \x01\x1f\n\r\t\b\f del \x7f nul ") + '\0' + "!"},
        {"中文 \xF0\x9F\x98\x80 end\\", "中文 \xF0\x9F\x98\x80 end\\"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD"},
        {std::string(300000, 'x') + "\"", std::string(300000, 'x') + "\""},
    };
    for (const auto& c : cases) {
        for (const auto& text :
             {encode_reply(Json(1), Json(c.value)), encode_event("shell://output", {{"text", c.value}})}) {
            auto parsed = Json::parse(text, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << text.substr(0, 200);
            const auto& value = parsed["k"] == "reply" ? parsed["value"] : parsed["payload"]["text"];
            EXPECT_EQ(value.get<std::string>(), c.read_back) << text.substr(0, 200);
        }
        // The same text inside lists and objects, keys included, with the other kinds of value.
        Json nested = Json::array({c.value, Json::object({{c.value, Json::array({c.value, 1, 2.5, true, nullptr})}}),
                                   Json::array(), Json::object()});
        auto parsed = Json::parse(encode_reply(Json("r"), nested), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded());
        Json expected =
            Json::array({c.read_back, Json::object({{c.read_back, Json::array({c.read_back, 1, 2.5, true, nullptr})}}),
                         Json::array(), Json::object()});
        EXPECT_EQ(parsed["value"], expected) << c.read_back.substr(0, 200);
    }
}

// A producer over the room waits until the Page has taken and handled what is queued; nothing
// is dropped and the order holds.
TEST(Outbox, ProducersWaitForRoomInsteadOfDroppingAndKeepTheOrder) {
    std::atomic<int> wakes{0};
    Outbox outbox([&] { ++wakes; }, 100);
    std::atomic<int> produced{0};
    std::thread producer([&] {
        for (int i = 0; i < 20; ++i) {
            outbox.wait_for_room();
            outbox.push(std::string(40, char('a' + i)));
            ++produced;
        }
    });
    std::string received;
    while (received.size() < 20 * 40) {
        auto batch = outbox.take(1000);
        size_t bytes = 0;
        for (auto& m : batch) {
            bytes += m.size();
            received += m;
        }
        // What was queued never exceeds the room by more than the one message let in last.
        EXPECT_LE(bytes, 100u + 40u);
        outbox.delivered(bytes);
        if (batch.empty()) std::this_thread::yield();
    }
    producer.join();
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += std::string(40, char('a' + i));
    EXPECT_EQ(received, expected);
    EXPECT_GT(wakes.load(), 0);
}

TEST(Outbox, ClosingReleasesAWaitingProducerAndTheDrainingThreadNeverWaits) {
    auto outbox = std::make_shared<Outbox>([] {}, 10);
    outbox->push(std::string(50, 'x'));
    std::thread drain([outbox] {
        Outbox::mark_drain_thread();
        outbox->wait_for_room();  // would never return if it waited: nobody else drains
        outbox->push("from the drain");
    });
    drain.join();
    std::latch waiting(1);
    std::thread producer([&] {
        waiting.count_down();
        outbox->wait_for_room();
    });
    waiting.wait();
    outbox->close();
    producer.join();
    EXPECT_FALSE(outbox->push("after close"));
    EXPECT_EQ(outbox->backlog(), 0u);
}

// A server's I/O thread serves every client: a Page that stopped reading once held it in
// wait_for_room() for good, and /health with it.
TEST(Outbox, AThreadThatNeverWaitsLetsASlowPageGoInsteadOfWaitingForIt) {
    auto outbox = std::make_shared<Outbox>([] {}, 1000);
    auto pushed = std::async(std::launch::async, [outbox] {
        mark_thread_never_waits();
        std::vector<bool> accepted;
        for (int i = 0; i < 10; ++i) {
            outbox->wait_for_room();
            accepted.push_back(outbox->push(std::string(300, 'x')));
        }
        return accepted;
    });
    ASSERT_EQ(pushed.wait_for(10s), std::future_status::ready) << "the producer waited for a Page that never reads";
    auto accepted = pushed.get();
    // Room for 1000 bytes, twice that before the Page is let go.
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, true, false, false, false, false}));
    EXPECT_TRUE(outbox->closed());
    // Other producers are not held either once the Page is gone.
    outbox->wait_for_room();
}

// Records what a session sends, for tests that wait on it.
class Recorder : public Transport {
public:
    void reply(const Json& id, Result result) override {
        std::lock_guard guard(m_lock);
        m_replies.emplace_back(id, std::move(result));
        m_changed.notify_all();
    }
    void event(const std::string&, const Json&) override {}
    // A fetch's failure answers its call as a reply would.
    void send(const Json& message) override {
        if (!message.is_object() || message.value("k", "") != "fetch-error") return;
        reply(message["id"], std::unexpected(message.value("error", "")));
    }
    void wait_for_room() override {}

    Result reply_to(const Json& id) {
        std::unique_lock guard(m_lock);
        for (;;) {
            for (auto& [rid, result] : m_replies)
                if (rid == id) return result;
            if (m_changed.wait_for(guard, 30s) == std::cv_status::timeout)
                return std::unexpected(std::string("no reply"));
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<Json, Result>> m_replies;
};

class NoServices : public ShellServices {
public:
    void call(const std::string&, const Json&, Reply reply) override { reply(std::unexpected(std::string("none"))); }
};

struct SessionFixture : ::testing::Test {
    App app;
    NoServices services;
    std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
    std::latch release{1};
    std::atomic<bool> handler_ran_here{false};
    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<ShellSession> session;
    std::mutex appended_lock;
    std::vector<size_t> appended;

    void SetUp() override {
        CommandTable table;
        auto caller = std::this_thread::get_id();
        table.add("fs_search", [this, caller](const Args&, App&) -> Result {
            if (std::this_thread::get_id() == caller) handler_ran_here = true;
            release.wait();
            return Json::array();
        });
        table.add("system_time", [](const Args&, App&) -> Result { return Json{{"unix_ms", 1}}; });
        table.add("fs_write", [](const Args& a, App&) -> Result { return Json(a.str("content").size()); });
        table.add("memory_append", [this](const Args& a, App&) -> Result {
            std::lock_guard guard(appended_lock);
            appended.push_back(a.str("line").size());
            return Json(true);
        });
        dispatcher = std::make_unique<Dispatcher>(app, std::move(table));
        session = ShellSession::create(app, *dispatcher, services, page);
    }
    void TearDown() override {
        release.count_down();
        session->close();
    }
};

// The window hands messages over on its UI thread: a slow command must not run there, nor
// hold up the commands sent after it.
TEST_F(SessionFixture, ASlowCommandRunsOffTheCallersThreadAndOthersAnswerMeanwhile) {
    const std::string dir = Json(std::filesystem::temp_directory_path().string()).dump();
    session->on_message(R"({"k":"invoke","cmd":"fs_search","args":{"dir":)" + dir + R"(,"query":"x"},"id":1})",
                        Json(1));
    for (int id = 2; id < 12; ++id) {
        session->on_message(R"({"k":"invoke","cmd":"system_time","args":{},"id":)" + std::to_string(id) + "}",
                            Json(id));
        auto time = page->reply_to(Json(id));
        ASSERT_TRUE(time) << time.error();
    }
    release.count_down();
    EXPECT_TRUE(page->reply_to(Json(1)).has_value());
    EXPECT_FALSE(handler_ran_here.load());
}

// Small calls are read where they arrive, large ones on a worker: a small call sent after a
// large one must still reach an ordered command after it.
TEST_F(SessionFixture, SmallCallsKeepTheirPlaceBehindALargeOne) {
    auto append = [&](size_t bytes, int id) {
        Json m = {{"k", "invoke"}, {"cmd", "memory_append"}, {"id", id}, {"args", {{"line", std::string(bytes, 'x')}}}};
        session->on_message(m.dump(), Json(id));
    };
    for (int round = 0; round < 20; ++round) {
        append(2'000'000, 3 * round + 1);
        append(1, 3 * round + 2);
        append(2, 3 * round + 3);
    }
    for (int id = 1; id <= 60; ++id) ASSERT_TRUE(page->reply_to(Json(id)).has_value());
    std::lock_guard guard(appended_lock);
    ASSERT_EQ(appended.size(), 60u);
    for (size_t i = 0; i < 60; i += 3)
        EXPECT_EQ((std::vector<size_t>{appended[i], appended[i + 1], appended[i + 2]}),
                  (std::vector<size_t>{2'000'000, 1, 2}));
}

TEST_F(SessionFixture, ADeeplyNestedMessageIsRefusedForItsCallAlone) {
    std::string deep = R"({"k":"invoke","cmd":"fs_write","args":{"path":"/tmp/x","content":"c","extra":)";
    deep += std::string(100'000, '[') + std::string(100'000, ']') + R"(},"id":7})";
    session->on_message(deep, Json(7));
    auto refused = page->reply_to(Json(7));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "malformed message: JSON nests too deeply");

    // Brackets inside strings do not count; the session goes on.
    std::string content(5000, '[');
    // An absolute path on this system, written as JSON text (a Windows one holds backslashes).
    const std::string path = Json((std::filesystem::temp_directory_path() / "x").string()).dump();
    session->on_message(
        R"({"k":"invoke","cmd":"fs_write","args":{"path":)" + path + R"(,"content":")" + content + R"("},"id":8})",
        Json(8));
    EXPECT_EQ(page->reply_to(Json(8)).value(), 5000);
}

// Each of these once threw on the session's thread and ended the program; now each is answered
// under its id.
TEST_F(SessionFixture, EnvelopeFieldsOfTheWrongTypeAreAnsweredNotThrown) {
    struct Case {
        std::string message;
        std::string error;
    } cases[] = {
        {R"({"k":"fetch","url":3})", "fetch url must be a string"},
        {R"({"k":"fetch"})", "fetch url must be a string"},
        {R"({"k":"fetch","url":"http://127.0.0.1:9/","method":{"a":1}})", "fetch method must be a string"},
        {R"({"k":"fetch","url":"http://127.0.0.1:9/","headers":"a: b"})",
         "fetch headers must be a list of [name, value] pairs"},
        {R"({"k":"fetch","url":"http://127.0.0.1:9/","headers":[["a",1]]})",
         "fetch headers must be a list of [name, value] pairs"},
        {R"({"k":"fetch","url":"http://127.0.0.1:9/","body":7})", "fetch body must be a base64 string"},
        {R"({"k":"service","name":"process.exit","args":3})", "service call args must be an object"},
        {R"({"k":"service","name":"process.exit","args":[1]})", "service call args must be an object"},
        {R"({"k":"invoke","cmd":"x\ud83d"})", "Command x\xEF\xBF\xBD not found"},
        {R"({"k":"invoke","cmd":"system_time","args":{"\udc00":1}})", ""},
    };
    int id = 100;
    for (const auto& c : cases) {
        auto text = c.message;
        text.insert(text.size() - 1, ",\"id\":" + std::to_string(++id));
        session->on_message(text, std::nullopt);
        auto answer = page->reply_to(Json(id));
        if (c.error.empty()) {
            EXPECT_TRUE(answer) << c.message;
        } else {
            ASSERT_FALSE(answer) << c.message;
            EXPECT_EQ(answer.error(), c.error) << c.message;
        }
    }
}

// Watchers hear a new Page and the newest Page leaving; an older Page whose connection closes
// after its successor opened (a browser tab reloading) must not reset the successor's state.
TEST(Pages, OnlyTheNewestPageLeavingCounts) {
    App app;
    int changes = 0;
    app.on_page_change([&] { ++changes; });
    CommandTable table;
    Dispatcher dispatcher(app, std::move(table));
    NoServices services;
    auto open = [&] {
        return ShellSession::create(app, dispatcher, services,
                                    std::make_shared<OutboxTransport>(std::make_shared<Outbox>([] {}, 1024)));
    };
    auto first = open();
    EXPECT_EQ(changes, 1);
    auto second = open();
    EXPECT_EQ(changes, 2);
    first->close();
    EXPECT_EQ(changes, 2);
    second->close();
    second->close();
    EXPECT_EQ(changes, 3);
}

// A shell that writes faster than the Page reads is held back at its pipe: every line and
// the final "exit" arrive, and what waits for the Page stays near the room it is given.
TEST(Backpressure, AChattyShellWaitsForASlowPageAndNothingIsLost) {
    App app;
    CommandTable table;
    register_shell_commands(table);
    Dispatcher dispatcher(app, std::move(table));
    NoServices services;
    constexpr size_t kRoom = 64 * 1024;
    auto outbox = std::make_shared<Outbox>([] {}, kRoom);
    auto session = ShellSession::create(app, dispatcher, services, std::make_shared<OutboxTransport>(outbox));
    // The system's own shell counts: seq here, a loop in cmd on Windows (slower, so fewer
    // lines; still twice the room).
    const bool windows = std::string_view(platform::platform_name()) == "windows";
    const size_t count = windows ? 20000 : 100000;
    const std::string n = std::to_string(count);
    const Json run = {
        {"k", "invoke"},
        {"cmd", "shell_run"},
        {"id", 1},
        {"args",
         {{"args",
           {{"shell", "cmd"}, {"command", windows ? "for /L %i in (1,1," + n + ") do @echo %i" : "seq 1 " + n}}}}}};
    session->on_message(run.dump());

    Outbox::mark_drain_thread();
    size_t most_waiting = 0, lines = 0;
    std::string exit_text;
    const auto give_up = std::chrono::steady_clock::now() + 120s;  // only against a hang
    while (exit_text.empty() && std::chrono::steady_clock::now() < give_up) {
        most_waiting = std::max(most_waiting, outbox->backlog());
        auto batch = outbox->take(4096);
        size_t bytes = 0;
        for (const auto& text : batch) {
            bytes += text.size();
            auto message = Json::parse(text);
            if (message["k"] != "event") continue;
            const auto& payload = message["payload"];
            if (payload["stream"] == "exit")
                exit_text = payload["text"];
            else if (payload["stream"] == "stdout" && payload["text"] == std::to_string(lines + 1))
                ++lines;
        }
        outbox->delivered(bytes);
        if (batch.empty()) std::this_thread::sleep_for(1ms);
    }
    session->close();
    outbox->close();
    EXPECT_EQ(lines, count);
    EXPECT_FALSE(exit_text.empty());
    EXPECT_LT(most_waiting, kRoom + 4096);
}

}  // namespace
}  // namespace qv
