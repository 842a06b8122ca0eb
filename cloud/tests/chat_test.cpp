// The official-model proxy against a scripted upstream on loopback: streaming, billing,
// and the failures the desktop classifies.
#include <cstdlib>
#include <fstream>
#include <future>

#include "cloud_fixture.h"
#include "sse.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

// Each stream carries the same two payloads cut or framed differently: inside the JSON, between
// the CR and LF of the closing blank line, or with a comment line, an event line and no space
// after "data:".
TEST(SseDecoder, SplitEventsAndCrLfGiveTheSamePayloads) {
    std::vector<std::vector<std::string>> streams = {
        {"data: {\"a\":1}\n\ndata: [DONE]\n\n"},
        {"data: {\"a\"", ":1}\n", "\ndata: [DONE]\n\n"},
        {"data: {\"a\":1}\r\n\r", "\ndata: [DONE]\r\n\r\n"},
        {": comment\nevent: x\ndata: {\"a\":1}\n\n", "data:[DONE]\n\n"},
    };
    for (const auto& chunks : streams) {
        // One decoder per stream, because it keeps the unfinished tail of one feed for the next.
        SseDecoder d;
        std::vector<std::string> got;
        for (const auto& c : chunks)
            for (auto& p : d.feed(c)) got.push_back(p);
        EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "[DONE]"})) << chunks[0];
    }
}

// A scripted OpenAI-compatible upstream: answers with the given status, or streams the
// given chunks, pausing after the first until the test lets it go on.
class Upstream {
public:
    int status = 200;
    std::vector<std::string> chunks;
    // Good for one streamed answer per Upstream: a second get_future() or set_value() on the same
    // promise throws. Scripted failures never touch it.
    std::promise<void> release;
    bool released_in_time = false;
    std::string last_auth;
    Json last_body;

    Upstream() {
        server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            last_auth = req.get_header_value("Authorization");
            // With exceptions off, a malformed body becomes a discarded value instead of throwing
            // inside the server's handler.
            last_body = Json::parse(req.body, nullptr, false);
            if (status != 200) {
                res.status = status;
                res.set_content(R"({"error":{"message":"scripted failure"}})", "application/json");
                return;
            }
            // The provider runs after this handler has returned. It writes the whole script in a
            // single call, and done() ends the chunked body.
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                for (size_t i = 0; i < chunks.size(); ++i) {
                    sink.write(chunks[i].data(), chunks[i].size());
                    // The wait is bounded, so a proxy that held the answer back until its end
                    // would leave released_in_time false after 10 seconds rather than hang the
                    // test.
                    if (i == 0)
                        released_in_time =
                            release.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                }
                sink.done();
                return true;
            });
        });
        // Binding comes before the thread starts, so the port is known at once. The constructor
        // then waits until the server runs, so url() can be used as soon as the object exists.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Upstream() {
        // stop() makes listen_after_bind() return. Without the join, destroying a running
        // std::thread would terminate the program.
        server.stop();
        thread.join();
    }
    // Ends in a slash, unlike the URL in the last test. The service has to turn it into
    // /v1/chat/completions, the one route registered here.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/"; }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

class ChatTest : public CloudTest {
protected:
    // The key variable and config.json must both be in place before start(). The stream is a
    // temporary, so the file is flushed and closed at the end of its statement.
    void start_with_upstream() {
        setenv("QVC_TEST_UPSTREAM_KEY", "up-secret", 1);
        std::ofstream(dir.path / "config.json")
            << R"({"upstream":{"models":{"turbo":"up-model-turbo"}},"prices":{"turbo":2}})";
        start([&](ServeOptions& o) {
            o.upstream_url = upstream.url();
            o.upstream_key_env = "QVC_TEST_UPSTREAM_KEY";
        });
    }

    // raw keeps the bytes as received, which is how tests read a JSON refusal. events leaves out
    // the [DONE] marker, so its last entry is the last real event. status stays 0 if the request
    // itself failed.
    struct Streamed {
        int status = 0;
        std::vector<Json> events;
        bool done = false;
        std::string text, reasoning;
        std::string raw;
    };

    // Posts a chat and reads the stream; on the first content piece, lets the upstream go on.
    Streamed chat(const std::string& token, Json request = Json()) {
        // A request passed by the caller replaces this default whole; nothing is merged. The
        // "extra" field in the user message is there to be dropped on the way upstream.
        if (request.is_null())
            request = {
                {"messages",
                 {{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "你好"}, {"extra", 1}}}},
                {"stream", true},
                {"thinking", "enabled"},
                {"client", "desktop"},
                {"model_sel", "turbo"}};
        Streamed out;
        SseDecoder decoder;
        bool released = false;
        httplib::Request req;
        req.method = "POST";
        req.path = "/api/ai/chat";
        req.headers = {{"Authorization", "Bearer " + token},
                       {"Content-Type", "application/json"},
                       {"Accept-Encoding", "gzip, deflate"}};
        req.body = request.dump();
        // Called from within send() on the test's own thread, so out and decoder need no lock. The
        // pieces can be cut anywhere, and the decoder joins them.
        req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
            out.raw.append(d, n);
            for (auto& p : decoder.feed(std::string(d, n))) {
                if (p == "[DONE]") {
                    out.done = true;
                    continue;
                }
                Json ev = Json::parse(p);
                // On a mutable object, operator[] adds a null entry when the key is absent. The
                // is_array() check then passes over events without choices.
                auto& choices = ev["choices"];
                if (choices.is_array() && !choices.empty()) {
                    auto& delta = choices[0]["delta"];
                    if (delta.contains("content")) out.text += delta["content"].get<std::string>();
                    if (delta.contains("reasoning_content"))
                        out.reasoning += delta["reasoning_content"].get<std::string>();
                }
                out.events.push_back(ev);
            }
            // Waits for content, not reasoning, and fires once, since setting the promise again
            // would throw. If the proxy forwards at once, this happens while the upstream is still
            // paused after its first chunk.
            if (!out.text.empty() && !released) {
                released = true;
                upstream.release.set_value();
            }
            return true;
        };
        auto c = client();
        auto r = c.send(req);
        if (r) out.status = r->status;
        if (r && out.raw.empty()) out.raw = r->body;
        return out;
    }

    Upstream upstream;
};

// Stops in the middle of the third event, so only "想" and "你" can be decoded before the pause.
const char* kFirstChunk =
    "data: {\"id\":\"x\",\"model\":\"up-model-turbo\",\"choices\":[{\"delta\":{\"reasoning_content\":\"想\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\n\ndata: {\"choi";
// Completes the cut event, now with CRLF line ends, then reports usage in an event whose choices
// list is empty.
const char* kSecondChunk =
    "ces\":[{\"delta\":{\"content\":\"好\"},\"finish_reason\":\"stop\"}]}\r\n\r\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1000,\"completion_tokens\":500}}\n\ndata: [DONE]\n\n";

TEST_F(ChatTest, StreamsChunkByChunkAndBillsTheCall) {
    start_with_upstream();
    upstream.chunks = {kFirstChunk, kSecondChunk};
    User u = add_user("ann@example.com", "Ann", 1000);
    std::string token = token_for(u);

    Streamed s = chat(token);
    ASSERT_EQ(s.status, 200) << s.raw;
    // The first piece reached the desktop while the upstream still held the rest back.
    EXPECT_TRUE(upstream.released_in_time);
    EXPECT_EQ(s.text, "你好");
    EXPECT_EQ(s.reasoning, "想");
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.events.front()["model"], "norvel-2.1-turbo");  // the upstream's model name stays hidden
    // The bill is the last event before [DONE]. 1000 + 500 tokens make 1500; at the configured
    // price of 2 per 1000 tokens the fee is 3, and 1000 - 3 leaves 997.
    const Json& bill = s.events.back();
    ASSERT_TRUE(bill.contains("quve_usage")) << s.raw;
    EXPECT_EQ(bill["quve_usage"],
              (Json{{"fee", 3}, {"balance", 997}, {"tokens", 1500}, {"model", "norvel-2.1-turbo"}}));

    EXPECT_EQ(upstream.last_auth, "Bearer up-secret");
    EXPECT_EQ(upstream.last_body["model"], "up-model-turbo");
    EXPECT_EQ(upstream.last_body["stream"], true);
    // Only role and content are passed on; the "extra" field is gone.
    EXPECT_EQ(upstream.last_body["messages"][1], (Json{{"role", "user"}, {"content", "你好"}}));

    auto c = client();
    Json usage = body(c.Get("/api/usage", bearer(token)));
    EXPECT_EQ(usage["totalCalls"], 1);
    EXPECT_EQ(usage["totalTokens"], 1500);
    // The 3 points charged appear here as 0.03, one hundredth for each point.
    EXPECT_DOUBLE_EQ(usage["totalCost"].get<double>(), 0.03);
    ASSERT_EQ(usage["models"].size(), 1u);
    EXPECT_EQ(usage["models"][0]["model"], "norvel-2.1-turbo");
    EXPECT_EQ(usage["models"][0]["days"][0]["input_tokens"], 1000);
    EXPECT_EQ(usage["models"][0]["days"][0]["output_tokens"], 500);
    EXPECT_EQ(usage["days"].size(), 1u);
    ASSERT_EQ(usage["recent"].size(), 1u);
    EXPECT_EQ(usage["recent"][0]["at"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
    EXPECT_EQ(body(c.Get("/api/cards/info", bearer(token)))["points"], 997);

    clock.advance(3LL * 24 * 3600 * 1000);  // older than two days: totals stay, recent calls go
    usage = body(c.Get("/api/usage", bearer(token)));
    EXPECT_EQ(usage["totalCalls"], 1);
    EXPECT_TRUE(usage["recent"].empty());
}

// A balance of 2 is below the price of the call, yet the call is admitted; it takes a balance of 0
// to be refused. The refusal has to come before the upstream is asked, as its promise is already
// used up.
TEST_F(ChatTest, PointsRunOutThen402) {
    start_with_upstream();
    upstream.chunks = {kFirstChunk, kSecondChunk};
    User u = add_user("low@example.com", "Low", 2);
    std::string token = token_for(u);
    Streamed s = chat(token);
    ASSERT_EQ(s.status, 200);
    // The call cost 3 points; only the 2 held are taken, never going below zero.
    EXPECT_EQ(s.events.back()["quve_usage"]["fee"], 2);
    EXPECT_EQ(s.events.back()["quve_usage"]["balance"], 0);

    Streamed refused = chat(token);
    EXPECT_EQ(refused.status, 402);
    Json j = Json::parse(refused.raw);
    EXPECT_EQ(j["code"], "insufficient_balance");
    EXPECT_TRUE(j["message"].is_string());
}

TEST_F(ChatTest, RefusalsAndUpstreamFailures) {
    start_with_upstream();
    User u = add_user("r@example.com");
    std::string token = token_for(u);
    EXPECT_EQ(chat("wrong-token").status, 401);
    EXPECT_EQ(chat(token, Json{{"messages", "not a list"}}).status, 400);
    EXPECT_EQ(chat(token, Json{{"messages", {{{"role", "tool"}, {"content", "x"}}}}}).status, 400);

    struct Case {
        int upstream_status;
        int status;
    } cases[] = {{429, 429}, {500, 502}, {401, 502}, {400, 400}};
    for (const auto& tc : cases) {
        upstream.status = tc.upstream_status;
        Streamed s = chat(token);
        EXPECT_EQ(s.status, tc.status) << tc.upstream_status;
        EXPECT_TRUE(Json::parse(s.raw, nullptr, false)["message"].is_string()) << s.raw;
    }
    // add_user() gives 1000 points by default, so the balance is untouched.
    EXPECT_EQ(body(client().Get("/api/cards/info", bearer(token)))["points"], 1000);  // failures cost nothing
}

TEST_F(ChatTest, WithoutUpstreamAnswers503AndUnreachableUpstream502) {
    start();
    std::string token = token_for(add_user("n@example.com"));
    Streamed s = chat(token);
    EXPECT_EQ(s.status, 503);
    EXPECT_TRUE(Json::parse(s.raw)["message"].is_string());

    svc->stop();
    // The old service is gone before the new one opens the same storage. The token issued earlier
    // must survive the restart, or the last answer would be 401 instead of 502.
    svc.reset();
    start([](ServeOptions& o) { o.upstream_url = "http://127.0.0.1:1/v1"; });
    EXPECT_EQ(chat(token).status, 502);
}

}  // namespace
}  // namespace qvc::test
