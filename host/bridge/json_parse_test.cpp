#include "bridge/json_parse.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < depth; ++i) text.append(open);
    text.append(inner);
    for (size_t i = 0; i < depth; ++i) text.append(close);
    return text;
}

// Counted without recursion, so the check itself cannot run out of stack.
size_t depth_of(const Json& value) {
    size_t depth = 0;
    for (const Json* v = &value; v->is_array() || v->is_object(); v = &*v->begin()) {
        ++depth;
        if (v->empty()) break;
    }
    return depth;
}

TEST(JsonBounded, RefusesAHostileDepthWithoutBuildingIt) {
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{R"({"a":)", "}"}}) {
        auto deep = parse_json_bounded(nested(100'000, open, "1", close));
        ASSERT_FALSE(deep) << open;
        EXPECT_EQ(deep.error(), kJsonTooDeep);
    }
    // Unclosed: refused at the bracket past the limit, not as a text that ends early.
    auto unclosed = parse_json_bounded(std::string(100'000, '['));
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error(), kJsonTooDeep);
    auto allowed = parse_json_bounded(nested(500, "[", "1", "]"));
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(depth_of(*allowed), 500u);
    EXPECT_TRUE(parse_json_bounded(nested(kMaxJsonDepth, "[", "", "]")));
    EXPECT_FALSE(parse_json_bounded(nested(kMaxJsonDepth + 1, "[", "", "]")));
}

TEST(JsonBounded, CountsOnlyTheBracketsThatNest) {
    struct Case {
        std::string_view text;
        bool ok;  // with a limit of two levels
    } cases[] = {
        {R"([["x"]])", true},
        {R"([[[]]])", false},
        {R"({"a":{"b":[1]}})", false},
        {R"([[1],[2],{"c":3}])", true},       // siblings do not add up
        {R"(["[[[[", "{{{{"])", true},        // brackets inside strings
        {R"(["\"[[[", "]]]\""])", true},      // escaped quotes do not end a string
        {R"(["\\", [["x"]]])", false},        // an escaped backslash does end it
        {R"({"[[[": {"]]]": "[{"}})", true},  // brackets in keys
        {R"("[[[[[[")", true},
        {R"(7)", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_bounded(c.text, 2);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*parsed, Json::parse(c.text)) << c.text;
        } else {
            EXPECT_EQ(parsed.error(), kJsonTooDeep) << c.text;
        }
    }
}

TEST(JsonBounded, SyntaxErrorsAreNotDepthErrors) {
    for (std::string_view text : {"[1,]", "[[", "", "{\"a\" 1}", "[1] x"}) {
        auto parsed = parse_json_bounded(text, 2);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error(), kJsonTooDeep) << text;
        EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
    }
}

}  // namespace
}  // namespace qv

// A JavaScript string cut in the middle of a pair reaches the Host as "\ud83d": refusing it
// left the call without an answer.
TEST(JsonBounded, LoneSurrogatesBecomeReplacementCharacters) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {R"("a\ud83d")", "a\xEF\xBF\xBD"},
        {R"("\udc00b")",
         "\xEF\xBF\xBD"
         "b"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"("\uD83Dx\\ud83d")", "\xEF\xBF\xBDx\\ud83d"},
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\"\ud83d")", "\"\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto parsed = qv::parse_json_bounded(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->get<std::string>(), c.value) << c.text;
    }
    auto keyed = qv::parse_json_bounded(R"({"k":"invoke","id":7,"args":{"\ud83d":"x\udbff"}})");
    ASSERT_TRUE(keyed) << keyed.error();
    EXPECT_EQ((*keyed)["id"], 7);
    EXPECT_EQ((*keyed)["args"]["\xEF\xBF\xBD"], "x\xEF\xBF\xBD");
    EXPECT_FALSE(qv::mend_lone_surrogates(R"({"a":"\u00e9\n"})"));
}

TEST(JsonBounded, TheIdOfAMessageThatCannotBeReadIsStillFound) {
    std::string deep(3 * qv::kMaxJsonDepth, '[');
    struct Case {
        std::string text;
        std::optional<qv::Json> id;
    } cases[] = {
        {R"({"k":"invoke","id":12,"args":)" + deep, qv::Json(12)},
        {R"({"args":{"id":1,"x":[)" + deep + R"(]},"id":"a\ud83d")", std::nullopt},  // broken before its id
        {R"({"k":"invoke","args":{"id":3},"id":"b\ud83d"})", qv::Json("b\xEF\xBF\xBD")},
        {R"({"id":{"x":1}})", std::nullopt},
        {R"({"id":null,"k":)", std::nullopt},
        {R"([1,{"id":2}])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::top_level_id(c.text), c.id) << c.text.substr(0, 60);
}
