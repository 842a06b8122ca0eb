/*
 * Exercises the history store through its public calls, with a real database file in a temporary
 * folder for each test. The helpers build small JSON documents, and the tests write them, then
 * compare what list, load, search, import and export give back. Expected failures are checked as
 * returned errors, not exceptions. Update times are small numbers chosen to fix the order, since
 * results come newest conversation first.
 */
#include "history/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "history/db.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

using history::Store;
using test::TempDir;

Store open_in(const TempDir& t) {
    auto s = Store::open(t / history::kFileName);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so only compiles in void
    // functions.
    EXPECT_TRUE(s) << s.error();
    return std::move(*s);
}

Json conversation(const std::string& id, double updated, const std::string& title = "对话") {
    return Json{{"id", id}, {"title", title}, {"createdAt", 1}, {"updatedAt", updated}};
}

Json message(const std::string& id, const std::string& content) {
    return Json{{"id", id}, {"role", "assistant"}, {"text", content}};
}

// Keeps the order of the items, so comparing the result checks sorting as well as membership. at()
// throws on a missing key, which fails the test.
std::vector<std::string> ids(const Json& items, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.at(key).get<std::string>());
    return out;
}

TEST(HistoryStore, KeepsConversationsAndMessagesAsTheyWereMade) {
    TempDir t;
    auto s = open_in(t);
    Json older = conversation("a", 10);
    older["futureField"] = Json{{"nested", {1, 2}}};
    ASSERT_TRUE(s.put_conversation(older));
    ASSERT_TRUE(s.put_conversation(conversation("b", 20)));
    Json full = message("m1", "第一条");
    // Fields the store has no column for, one of them 50,000 characters long, have to be accepted
    // along with the text.
    full["trace"] = Json::array({Json{{"label", std::string(50000, 'x')}}});
    full["versions"] = Json::array({"旧的回答"});
    ASSERT_TRUE(s.put_message("a", full));
    ASSERT_TRUE(s.put_message("a", message("m2", "第二条")));
    ASSERT_TRUE(s.put_message("a", message("m3", "第三条")));
    // Replacing a message keeps its place.
    ASSERT_TRUE(s.put_message("a", message("m1", "第一条（改）")));

    // b was updated at 20 and a at 10, so b leads and list[1] is a. Four puts went to a, but m1
    // was written twice, so the count is 3.
    auto list = s.list().value();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(list[1]["messageCount"], 3);
    EXPECT_EQ(list[1]["futureField"], older["futureField"]);
    EXPECT_FALSE(list[1].contains("messages"));

    auto a = s.load("a").value();
    EXPECT_EQ(ids(a["messages"]), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(a["messages"][0]["text"], "第一条（改）");
    // An unknown id is a successful null, not an error; value() would throw on an error.
    EXPECT_EQ(s.load("missing").value(), nullptr);
}

TEST(HistoryStore, APatchChangesOnlyItsFieldsAndAnUnknownTargetIsAnError) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("a", 1)));
    Json m = message("m1", "正在");
    m["streaming"] = true;
    m["artifacts"] = Json::array({"report.html"});
    ASSERT_TRUE(s.put_message("a", m));
    // The null takes streaming out of the document, text is overwritten, and artifacts, which the
    // patch doesn't name, has to stay.
    ASSERT_TRUE(s.patch_message("a", "m1", Json{{"text", "正在生成回答"}, {"streaming", nullptr}}));
    auto stored = s.load("a").value()["messages"][0];
    EXPECT_EQ(stored["text"], "正在生成回答");
    EXPECT_FALSE(stored.contains("streaming"));
    EXPECT_EQ(stored["artifacts"], m["artifacts"]);

    EXPECT_FALSE(s.patch_message("a", "nope", Json{{"text", "x"}}));
    // An array isn't a patch, so it is refused even though the message exists.
    EXPECT_FALSE(s.patch_message("a", "m1", Json::array()));
    EXPECT_EQ(s.put_message("ghost", message("m9", "x")).error(), "没有这个对话：ghost");
    EXPECT_EQ(s.put_message("a", Json{{"text", "x"}}).error(), "消息缺少 id");
    EXPECT_EQ(s.put_conversation(Json{{"title", "x"}}).error(), "对话缺少 id");
}

TEST(HistoryStore, DeletingAConversationTakesItsMessagesAndTheirSearchText) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("a", 1)));
    ASSERT_TRUE(s.put_conversation(conversation("b", 2)));
    ASSERT_TRUE(s.put_message("a", message("m1", "季度销售报告")));
    ASSERT_TRUE(s.put_message("b", message("m1", "季度销售报告")));  // ids are per conversation
    // Both messages are called m1 and hold the same text, so two hits show that neither overwrote
    // the other. After a is deleted only b's may remain, in the search and in the count.
    EXPECT_EQ(s.search("销售报告", 10).value().size(), 2u);
    EXPECT_EQ(s.delete_conversation("a").value()["deleted"], true);
    EXPECT_EQ(ids(s.search("销售报告", 10).value(), "conversationId"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(s.info().value()["messages"], 1);
    EXPECT_EQ(s.delete_message("b", "m1").value()["deleted"], true);
    EXPECT_EQ(s.search("销售报告", 10).value(), Json::array());
}

TEST(HistorySearch, FindsChineseAndLatinTextAndFollowsEdits) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("old", 1, "旧对话")));
    ASSERT_TRUE(s.put_conversation(conversation("new", 2, "新对话")));
    ASSERT_TRUE(s.put_message("old", message("m1", "请把会议纪要整理成表格")));
    ASSERT_TRUE(s.put_message("new", message("m1", "The Quarterly REPORT is ready")));
    ASSERT_TRUE(s.put_message("new", message("m2", "会议室在三楼，说\"你好\"")));
    struct Case {
        const char* query;
        std::vector<std::string> conversations;
    };
    const Case cases[] = {
        {"会议纪要", {"old"}},          // through the trigram index
        {"会议", {"new", "old"}},       // two characters: looked for row by row, newest first
        {"quarterly report", {"new"}},  // case does not matter
        {"说\"你好\"", {"new"}},        // a quote is text, not query syntax
        {"AND OR", {}},                 // nor are the index's operators
        {"不存在的内容", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto found = s.search(c.query, 10);
        ASSERT_TRUE(found) << c.query << ": " << found.error();
        EXPECT_EQ(ids(*found, "conversationId"), c.conversations) << c.query;
    }
    auto hit = s.search("会议纪要", 10).value()[0];
    EXPECT_EQ(hit["title"], "旧对话");
    EXPECT_EQ(hit["messageId"], "m1");
    EXPECT_EQ(hit["snippet"], "请把会议纪要整理成表格");

    // The edit must remove the old words from the index as well as add the new ones, so both are
    // searched for.
    ASSERT_TRUE(s.patch_message("old", "m1", Json{{"text", "改成周报"}}));
    EXPECT_EQ(s.search("会议纪要", 10).value(), Json::array());
    EXPECT_EQ(s.search("改成周报", 10).value().size(), 1u);
    EXPECT_EQ(s.search("会议", 1).value().size(), 1u);
}

TEST(HistorySearch, ASnippetOfALongMessageIsCutBetweenCharacters) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("a", 1)));
    std::string text;
    // Each of these characters takes three bytes in UTF-8, so the keyword starts at byte 900 of
    // 1,809. The snippet has to be cut on both sides, and a cut at an arbitrary byte could split a
    // character.
    for (int i = 0; i < 300; ++i) text += "文";
    text += "关键词";
    for (int i = 0; i < 300; ++i) text += "字";
    ASSERT_TRUE(s.put_message("a", message("m1", text)));
    auto snippet = s.search("关键词", 1).value()[0]["snippet"].get<std::string>();
    EXPECT_NE(snippet.find("关键词"), std::string::npos);
    // size() counts bytes, so this allows at most 66 such characters. The next check, rfind from
    // position 0, means "starts with": the ellipsis marks the text dropped in front.
    EXPECT_LT(snippet.size(), 200u);
    EXPECT_EQ(snippet.rfind("…", 0), 0u);
    // dump() throws on invalid UTF-8 by default, so half a character at either end of the snippet
    // would fail here.
    EXPECT_TRUE(Json::accept(Json(snippet).dump()));
}

TEST(HistoryImport, TakesASnapshotOnceAndKeepsTheCopyChangedLast) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("kept", 5, "库里的")));
    ASSERT_TRUE(s.put_message("kept", message("k1", "库里的消息")));
    ASSERT_TRUE(s.put_conversation(conversation("stale", 1, "旧的")));
    ASSERT_TRUE(s.put_message("stale", message("s1", "旧消息")));
    // The snapshot's kept has time 1 against 5 in the store, so it must lose; its stale has 9
    // against 1, so it must win; c1 is new.
    Json snapshot = {
        {"conversations", Json::array({conversation("kept", 1, "快照里的"), conversation("stale", 9, "快照里更新的"),
                                       conversation("c1", 2)})},
        {"docs", {{"tasks", Json::array({Json{{"id", "t1"}}})}, {"usage", Json{{"tokens", 12}}}}},
    };
    snapshot["conversations"][1]["messages"] = Json::array({message("n1", "新消息")});
    snapshot["conversations"][2]["messages"] = Json::array({message("m1", "一"), message("m2", "二")});
    auto first = s.import_once("window", snapshot).value();
    // Two conversations count, stale and c1, since kept was passed over. The three messages are n1
    // from stale and m1 and m2 from c1.
    EXPECT_EQ(first, (Json{{"imported", true}, {"conversations", 2}, {"messages", 3}, {"docs", 2}}));
    EXPECT_EQ(s.load("kept").value()["title"], "库里的");
    EXPECT_EQ(ids(s.load("kept").value()["messages"]), (std::vector<std::string>{"k1"}));
    EXPECT_EQ(s.load("stale").value()["title"], "快照里更新的");
    // The winning copy replaces the message list as a whole: s1 is gone, not merged with n1. The
    // search further down checks that its text left the index too.
    EXPECT_EQ(ids(s.load("stale").value()["messages"]), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(ids(s.load("c1").value()["messages"]), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(s.doc_get("tasks").value(), snapshot["docs"]["tasks"]);
    EXPECT_EQ(s.import_once("window", snapshot).value(), (Json{{"imported", false}}));
    EXPECT_EQ(s.search("旧消息", 5).value(), Json::array());

    // Another place's snapshot adds what it alone has.
    Json other = {{"conversations", Json::array({conversation("c2", 3)})}, {"docs", {{"tasks", Json::array()}}}};
    // A different source name is a new import, so it runs. Its empty tasks array replaces the
    // stored one, because documents carry no time to compare.
    EXPECT_EQ(s.import_once("http://127.0.0.1:4000", other).value()["conversations"], 1);
    EXPECT_EQ(s.doc_get("tasks").value(), Json::array());
    // By update time: stale 9, kept 5, c2 3, c1 2.
    EXPECT_EQ(ids(s.list().value()), (std::vector<std::string>{"stale", "kept", "c2", "c1"}));
}

TEST(HistoryImport, AFailedImportLeavesNothingBehindAndCanBeTriedAgain) {
    TempDir t;
    auto s = open_in(t);
    Json bad = {{"conversations", Json::array({conversation("c1", 1)})}};
    // The second message has no id, so the import fails on a conversation whose first message is
    // good. The empty list afterwards shows that c1 itself was undone as well.
    bad["conversations"][0]["messages"] = Json::array({message("m1", "一"), Json{{"text", "没有 id"}}});
    EXPECT_FALSE(s.import_once("window", bad));
    EXPECT_EQ(s.list().value(), Json::array());
    bad["conversations"][0]["messages"][1]["id"] = "m2";
    // The same source name works once the id is filled in, so a failed import must not be recorded
    // as done.
    EXPECT_EQ(s.import_once("window", bad).value()["imported"], true);
    // Checks for an error: {"imported": false} would be a value and count as true here. So a
    // history of the wrong shape is refused even for a source already taken.
    EXPECT_FALSE(s.import_once("window", Json::array()));
}

TEST(HistoryStore, IsOneFileThatTwoProgramsShareAndThatOutlivesThem) {
    TempDir t;
    {
        auto window = open_in(t);
        // A second Store on the same file has its own connection and its own mutex, so what one
        // writes reaches the other only through SQLite. The block ends both before the file is
        // opened again.
        auto browser = open_in(t);
        ASSERT_TRUE(window.put_conversation(conversation("a", 1)));
        ASSERT_TRUE(browser.put_message("a", message("m1", "从浏览器写的")));
        EXPECT_EQ(window.load("a").value()["messages"][0]["text"], "从浏览器写的");
        ASSERT_TRUE(window.doc_put("projects", Json::array({"p"})));
        EXPECT_EQ(browser.doc_get("projects").value(), Json::array({"p"}));
        EXPECT_EQ(browser.doc_get("never").value(), nullptr);
    }
    auto again = open_in(t);
    EXPECT_EQ(again.load("a").value()["messages"].size(), 1u);
    auto info = again.info().value();
    EXPECT_GT(info["bytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(info["conversations"], 1);

    auto db = history::Db::open(t / history::kFileName).value();
    auto mode = db.prepare("PRAGMA journal_mode").value();
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

TEST(HistoryExport, WritesEveryConversationWithItsMessagesOneALine) {
    TempDir t;
    auto s = open_in(t);
    ASSERT_TRUE(s.put_conversation(conversation("a", 1)));
    ASSERT_TRUE(s.put_conversation(conversation("b", 2)));
    // The line break inside the text must be escaped in the export; written raw, it would split
    // this conversation over two lines and break the parse below.
    ASSERT_TRUE(s.put_message("a", message("m1", "一\n二")));
    EXPECT_EQ(s.export_to(t / "out.jsonl").value()["conversations"], 2);
    std::ifstream in(t / "out.jsonl");
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"], "b");
    EXPECT_EQ(lines[1]["messages"][0]["text"], "一\n二");
    // The parent folders don't exist, and the export must report that, not create them.
    EXPECT_FALSE(s.export_to(t / "no" / "such" / "dir" / "x.jsonl"));
}

TEST(HistoryStore, AFileThatIsNotADatabaseIsAnErrorNotACrash) {
    TempDir t;
    // SQLite takes an empty file for a new database, so the file is filled with bytes that don't
    // form its header.
    t.put(history::kFileName, std::string(8192, 'z'));
    auto s = Store::open(t / history::kFileName);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind("无法打开历史数据库", 0), 0u);
}

}  // namespace
}  // namespace qv
