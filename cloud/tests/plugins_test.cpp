// Plugin submission, review by the operator, and the market search.
#include <sstream>

#include "cloud_fixture.h"
#include "operator.h"

namespace qvc::test {
namespace {

using Json = nlohmann::json;

class PluginsTest : public CloudTest {
protected:
    void SetUp() override {
        start();
        token = token_for(add_user("dev@example.com", "开发者"));
    }
    httplib::Result submit(const httplib::MultipartFormDataItems& items, const std::string& tok) {
        return client().Post("/api/agent/plugins/submit", bearer(tok), items);
    }
    Json market(const std::string& q) { return body(client().Get("/api/agent/plugins/market?q=" + q)); }
    void review(const std::string& id, bool approve) {
        Invocation inv{PluginReview{id, approve}, dir.path, database()};
        std::istringstream in;
        std::ostringstream out, err;
        ASSERT_EQ(run_operator_command(inv, in, out, err), 0) << err.str();
    }
    std::string token;
};

// The eight signature bytes are given with an explicit length, and the text after them is no valid
// image data, so acceptance of this cover rests on its start.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-png";

TEST_F(PluginsTest, SubmissionIsListedOnlyAfterApproval) {
    auto r = submit({{"title", "  天气助手 ", "", ""},
                     {"intro", "查询天气", "", ""},
                     {"file", std::string(3000, 'z'), "../../weather.zip", "application/octet-stream"},
                     {"cover", kPng, "cover.PNG", "image/png"}},
                    token);
    ASSERT_EQ(r->status, 200) << r->body;
    Json j = body(r);
    EXPECT_EQ(j["ok"], true);
    std::string id = j["id"];
    EXPECT_TRUE(j["message"].is_string());
    EXPECT_TRUE(market("")["plugins"].empty());  // pending review

    review(id, true);
    Json list = market("%E5%A4%A9%E6%B0%94")["plugins"];  // "天气"
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["title"], "天气助手");
    EXPECT_EQ(list[0]["intro"], "查询天气");
    EXPECT_EQ(list[0]["file_name"], "weather.zip");
    EXPECT_EQ(list[0]["file_size"], 3000);
    EXPECT_EQ(list[0]["publisher_name"], "开发者");
    EXPECT_EQ(list[0]["downloads"], 0);
    auto cover = client().Get(list[0]["cover"].get<std::string>());
    ASSERT_EQ(cover->status, 200);
    EXPECT_EQ(cover->body, kPng);

    EXPECT_TRUE(market("nothing-like-this")["plugins"].empty());
    EXPECT_TRUE(market("%25")["plugins"].empty());  // "%" is a character here, not a wildcard
    review(id, false);
    EXPECT_TRUE(market("")["plugins"].empty());
}

TEST_F(PluginsTest, SubmissionRefusals) {
    httplib::MultipartFormDataItems file{{"file", "bytes", "p.zip", "application/octet-stream"}};
    struct Case {
        httplib::MultipartFormDataItems items;
        int status;
    } cases[] = {
        {{{"title", " ", "", ""}, file[0]}, 400},
        {{{"title", "no file", "", ""}}, 400},
        {{{"title", std::string(61, 'a'), "", ""}, file[0]}, 400},
        {{{"title", "t", "", ""}, {"intro", std::string(501, 'i'), "", ""}, file[0]}, 400},
        {{{"title", "t", "", ""}, file[0], {"cover", "<svg/>", "c.png", "image/png"}}, 400},
        {{{"title", "t", "", ""}, {"file", std::string((20 << 20) + 1, 'z'), "big.zip", "application/octet-stream"}},
         413},
    };
    for (const auto& tc : cases) {
        auto r = submit(tc.items, token);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, tc.status) << r->body;
        EXPECT_EQ(body(r)["ok"], false);
        EXPECT_TRUE(body(r)["message"].is_string());
    }
    EXPECT_EQ(submit({{"title", "t", "", ""}, file[0]}, "bad-token")->status, 401);
    // Refused submissions leave nothing behind.
    std::error_code ec;
    size_t left = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path / "plugins", ec)) ++left;
    EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace qvc::test
