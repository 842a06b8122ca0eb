/*
 * Exercises both directions of the messages between the Page and the host without a real web view.
 * The PageMessage tests feed JSON text to the readers and compare the parsed result or the
 * refusal. The PostedTransport tests play both the UI thread, by calling pump, and the Page, by
 * calling taken, and look at the batches that come out. Sending, waiting for room, batch size and
 * closing are covered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "webview/webview2/page_message.h"
#include "webview/webview2/posted_transport.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// text_or_why holds the expected text for an accepted message and the expected reason for a
// refused one. Id 0 marks a notice and -1 a taken batch, which is reported with id 0. The large
// ids stand around 2^53: 2^53 - 1 is accepted and 2^53 + 1 refused, since a double, the Page's
// number type, cannot hold the latter exactly.
TEST(PageMessage, RequestsNoticesAndTakenBatchesAreToldApartAndEverythingElseRefused) {
    const std::string t(kToken);
    struct Case {
        std::string json;
        std::optional<PageMessage::Kind> kind;  // nullopt: refused
        long long id = 0;
        std::string text_or_why;
    } cases[] = {
        {"[\"" + t + "\",7,\"{\\\"k\\\":\\\"invoke\\\"}\"]", PageMessage::Kind::Request, 7, "{\"k\":\"invoke\"}"},
        {"[\"" + t + "\",0,\"note\"]", PageMessage::Kind::Notice, 0, "note"},
        {"[\"" + t + "\",-1,\"\"]", PageMessage::Kind::Taken, 0, ""},
        {"[\"" + t + "\",9007199254740991,\"x\"]", PageMessage::Kind::Request, 9007199254740991LL, "x"},
        // Another page's message, or a guessed token, is refused whatever it asks.
        {"[\"" + t.substr(1) + "0\",1,\"x\"]", std::nullopt, 0, "forbidden"},
        {"[\"\",1,\"x\"]", std::nullopt, 0, "forbidden"},
        {"[\"" + t + "\",1.5,\"x\"]", std::nullopt, 0, "malformed message: the id must be a positive integer"},
        {"[\"" + t + "\",-2,\"x\"]", std::nullopt, 0, "malformed message: the id must be a positive integer"},
        {"[\"" + t + "\",9007199254740993,\"x\"]", std::nullopt, 0,
         "malformed message: the id must be a positive integer"},
        {"[\"" + t + "\",\"1\",\"x\"]", std::nullopt, 0, "malformed message: expected [token, id, text]"},
        {"[\"" + t + "\",1]", std::nullopt, 0, "malformed message: expected [token, id, text]"},
        {"{\"token\":\"" + t + "\"}", std::nullopt, 0, "malformed message: expected [token, id, text]"},
        {"[\"" + t + "\",1,\"x\"", std::nullopt, 0, "malformed message: expected [token, id, text]"},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt, 0,
         "malformed message: expected [token, id, text]"},
    };
    for (const auto& c : cases) {
        auto m = read_page_message(c.json, kToken);
        // Cut short because the nested-bracket case is 200000 characters long.
        SCOPED_TRACE(c.json.substr(0, 80));
        if (!c.kind) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().why, c.text_or_why);
            // None of these refusals carries an id, even where the message held a number.
            EXPECT_FALSE(m.error().id);
            continue;
        }
        ASSERT_TRUE(m) << m.error().why;
        EXPECT_EQ(m->kind, *c.kind);
        EXPECT_EQ(m->id, c.id);
        EXPECT_EQ(m->text, c.text_or_why);
    }
}

// Fractions are cut off, so 12.7 becomes 12, and a negative position is kept. The paths come from
// the host's side as a separate argument, not from the Page's message.
TEST(PageMessage, FileDragsBecomeTheDropEventOfTheOtherShells) {
    auto drop = read_file_drag(R"({"k":"file-drag","type":"drop","x":12.7,"y":-3})");
    ASSERT_TRUE(drop);
    Json event = file_drop_event(*drop, {"C:\\用户\\a.txt", "D:\\b.png"});
    EXPECT_EQ(event, Json::parse(R"({"type":"drop","paths":["C:\\用户\\a.txt","D:\\b.png"],
                                    "position":{"x":12,"y":-3}})"));
    // Odd coordinates do not refuse the drag: a huge number is limited to 1000000, and a string
    // counts as 0.
    auto over = read_file_drag(R"({"k":"file-drag","type":"over","x":1e300,"y":"5"})");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->x, 1000000);
    EXPECT_EQ(over->y, 0);
    // Shell requests and unknown drag kinds go their own way.
    EXPECT_FALSE(read_file_drag(R"({"k":"invoke","cmd":"fs_read","id":1})"));
    EXPECT_FALSE(read_file_drag(R"({"k":"file-drag","type":"paste"})"));
    // The closing brace is missing: text that does not parse gives an empty result.
    EXPECT_FALSE(read_file_drag(R"({"k":"file-drag","type":"drop")"));
}

// Records what the transport does instead of posting it: the first callback counts wake-ups, the
// second collects batches. transport is declared last, so the members its callbacks write to are
// built before it and destroyed after it. The callbacks hold `this`, so a Posted must stay where
// it was made.
struct Posted {
    std::vector<std::string> batches;
    std::atomic<int> wakes{0};
    std::shared_ptr<PostedTransport> transport =
        PostedTransport::create([this] { ++wakes; }, [this](const std::string& batch) { batches.push_back(batch); });
};

// The wake callback merely counts here, so nothing goes out until the test calls pump itself.
TEST(PostedTransport, SendsOneBatchAtATimeInOrderAndTheNextOnceThePageTookIt) {
    Posted p;
    p.transport->reply(Json(1), Json("一"));
    p.transport->event("shell://output", {{"text", "二"}});
    EXPECT_EQ(p.wakes.load(), 1);  // the first message in an empty queue asks for a pump
    p.transport->pump();
    ASSERT_EQ(p.batches.size(), 1u);
    Json first = Json::parse(p.batches[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], Json::parse(encode_reply(Json(1), Json("一"))));
    EXPECT_EQ(first[1]["payload"]["text"], "二");

    // While the Page holds a batch, nothing more goes out, however often the UI pumps.
    p.transport->send({{"k", "fetch-end"}, {"id", 3}});
    p.transport->pump();
    p.transport->pump();
    EXPECT_EQ(p.batches.size(), 1u);
    // Acknowledging the first batch sends the waiting message straight from this call, with no
    // further pump.
    p.transport->taken();
    ASSERT_EQ(p.batches.size(), 2u);
    EXPECT_EQ(Json::parse(p.batches[1]), Json::parse(R"([{"k":"fetch-end","id":3}])"));
    // A repeated "taken" sends nothing twice.
    p.transport->taken();
    // The first of these two calls acknowledges the second batch with the queue empty; by the next
    // one no batch is outstanding.
    p.transport->taken();
    EXPECT_EQ(p.batches.size(), 2u);
}

// The payload alone is kRoom characters, so the message with its JSON around it exceeds the room.
// Pumping does not free that room: the producer is still held until the batch is taken or the
// transport closes, and the loop tries both ways out.
TEST(PostedTransport, AProducerWaitsWhileThePageIsBehindAndGoesOnWhenItCatchesUpOrCloses) {
    for (bool close : {false, true}) {
        Posted p;
        p.transport->send({{"k", "fetch-chunk"}, {"data", std::string(Outbox::kRoom, 'x')}});
        p.transport->pump();
        std::atomic<bool> through{false};
        std::thread producer([&] {
            p.transport->wait_for_room();
            through = true;
        });
        // Gives the producer time to get past the wait if nothing were holding it.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(through.load()) << "the producer did not wait for the Page";
        if (close)
            p.transport->close();
        else
            p.transport->taken();
        // Returns once wait_for_room has let the thread go, so a missed wake-up shows as a hang
        // here.
        producer.join();
        EXPECT_TRUE(through.load());
        // After closing, nothing reaches the Page any more.
        if (close) {
            // The one batch counted below is the one pumped before closing.
            p.transport->reply(Json(2), Json(true));
            p.transport->taken();
            p.transport->pump();
            EXPECT_EQ(p.batches.size(), 1u);
        }
    }
}

// Three chunks of a third of the limit, plus the JSON around them, no longer fit in one batch. At
// most two go together, so five messages need at least three batches, and the ids must still come
// out in order.
TEST(PostedTransport, ABatchStaysWithinItsSizeAndTheRestFollows) {
    Posted p;
    const std::string chunk(PostedTransport::kBatchBytes / 3, 'y');
    for (int i = 0; i < 5; ++i) p.transport->send({{"k", "fetch-chunk"}, {"id", i}, {"data", chunk}});
    p.transport->pump();
    std::vector<int> ids;
    // Each taken() may append to p.batches, which can reallocate, so the batch is copied out
    // first. The loop ends when an acknowledgement brings no new batch.
    for (size_t seen = 0; seen < p.batches.size();) {
        const std::string batch = p.batches[seen++];
        EXPECT_LE(batch.size(), PostedTransport::kBatchBytes + 16);
        for (const auto& m : Json::parse(batch)) ids.push_back(m["id"].get<int>());
        p.transport->taken();  // the next batch goes out from here
    }
    EXPECT_GE(p.batches.size(), 3u);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace qv
