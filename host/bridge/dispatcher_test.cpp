#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "app/app.h"

namespace qv {
namespace {

// Collects the one reply a dispatch gives, whichever thread it comes from.
struct ReplyBox {
    // A promise accepts one value, so a second reply would throw.
    std::promise<Result> promise;
    Reply reply() {
        // Captures this, so the box must stay at its address until the reply has come.
        return [this](Result r) { promise.set_value(std::move(r)); };
    }
    // Blocks until the reply arrives. get_future works once per promise, so tests that poll take
    // the future themselves and do not call this.
    Result get() { return promise.get_future().get(); }
};

// An absolute path on this system ("/tmp/…" alone is not one on Windows).
std::string abs_path(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// args is copied into dispatch here, which is why the deep-nesting test calls dispatch directly.
Result dispatch_now(Dispatcher& d, std::string_view name, const Json& args) {
    ReplyBox box;
    d.dispatch(name, args, box.reply());
    return box.get();
}

// The handlers send back the checked arguments, which lets tests see the filled defaults. Only
// these five commands have a handler; other catalogue names count as not found.
CommandTable echo_table() {
    CommandTable t;
    auto echo = [](const Args& a, App&) -> Result { return a.raw(); };
    t.add("fs_read", echo);
    t.add("shell_run", echo);
    t.add("input_click", echo);
    t.add("mcp_call", echo);
    t.add("shell_kill", echo);
    return t;
}

TEST(Dispatcher, ErrorTextsForUnknownCommandsAndBadArguments) {
    App app;
    Dispatcher d(app, echo_table());
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"fs_Read", Json::object(), "Command fs_Read not found"},
        {"no_such", Json::object(), "Command no_such not found"},
        // In the catalogue, but no domain has registered a handler yet.
        {"screen_ocr", {{"path", "x"}}, "Command screen_ocr not found"},
        {"fs_read", Json::object(), "command fs_read missing required key path"},
        {"fs_read",
         {{"path", 5}},
         "invalid args `path` for command `fs_read`: invalid type: integer `5`, expected a string"},
        {"fs_read",
         {{"path", "a"}, {"maxBytes", -1}},
         "invalid args `maxBytes` for command `fs_read`: invalid value: integer `-1`, expected u64"},
        {"fs_read",
         {{"path", nullptr}},
         "invalid args `path` for command `fs_read`: invalid type: null, expected a string"},
        {"shell_kill",
         {{"shellId", 4294967296}},
         "invalid args `shellId` for command `shell_kill`: invalid value: integer `4294967296`, expected u32"},
        {"shell_run",
         {{"args", Json::object()}},
         "invalid args `args` for command `shell_run`: missing field `command`"},
        {"shell_run",
         {{"args", {{"command", "x"}, {"args", {1}}}}},
         "invalid args `args` for command `shell_run`: invalid type: integer `1`, expected a string"},
        {"mcp_call",
         {{"args", {{"command", "x"}, {"args", Json::array()}, {"env", {{"A", 1}}}}}},
         "invalid args `args` for command `mcp_call`: invalid type: integer `1`, expected a string"},
        {"input_click",
         {{"x", 1.5}, {"y", 2}, {"double", false}},
         "invalid args `x` for command `input_click`: invalid type: floating point `1.5`, expected i32"},
    };
    for (const auto& c : cases) {
        auto r = dispatch_now(d, c.name, c.args);
        ASSERT_FALSE(r.has_value()) << c.name << ' ' << c.args.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Dispatcher, ExtractsInCatalogueOrderAndStopsAtTheFirstFailure) {
    App app;
    Dispatcher d(app, echo_table());
    // Both x and y are wrong; x comes first in the catalogue, whatever the object's key order.
    auto r = dispatch_now(d, "input_click", Json::parse(R"({"double": 3, "y": "b", "x": "a"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `x` for command `input_click`: invalid type: string \"a\", expected i32");
    // x is valid now, so the missing y is reported before the wrong type of double is looked at.
    r = dispatch_now(d, "input_click", Json::parse(R"({"double": 3, "x": -7})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "command input_click missing required key y");
}

TEST(Dispatcher, FillsDefaultsForAbsentOrNullOptionalArguments) {
    App app;
    Dispatcher d(app, echo_table());
    for (const Json& args : {Json{{"path", abs_path("p")}}, Json{{"path", abs_path("p")}, {"maxBytes", nullptr}}}) {
        auto r = dispatch_now(d, "fs_read", args);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["maxBytes"], 2097152);
    }
    auto r = dispatch_now(d, "shell_run", {{"args", {{"command", "ls"}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["args"], Json::parse(R"({"command":"ls","args":[],"cwd":null,"timeout_secs":120,"shell":null})"));
    r = dispatch_now(d, "fs_read", Json(nullptr));  // a missing argument object is an empty one
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "command fs_read missing required key path");
}

TEST(Dispatcher, APathHoldingANulIsRefusedBeforeAnyHandlerRuns) {
    App app;
    std::atomic<int> ran = 0;
    CommandTable t;
    for (const auto& c : catalogue())
        t.add(c.name, [&](const Args&, App&) -> Result {
            ++ran;
            return nullptr;
        });
    Dispatcher d(app, std::move(t));
    // The system would see "/tmp/w" and act on that file instead.
    const std::string nul("/tmp/w\0.txt", 11);
    struct Case {
        const char* name;
        Json args;
    };
    const Case cases[] = {
        {"fs_read", {{"path", nul}}},
        {"fs_write", {{"path", nul}, {"content", "x"}}},
        {"fs_list", {{"dir", nul}}},
        {"fs_stat", {{"path", nul}}},
        {"fs_search", {{"dir", nul}, {"query", "w"}}},
        {"file_meta", {{"paths", {abs_path("a"), nul}}}},
        {"copy_file", {{"src", nul}, {"dst", abs_path("b")}}},
        {"copy_file", {{"src", abs_path("a")}, {"dst", nul}}},
        {"read_file_b64", {{"path", nul}}},
        {"fs_real_path", {{"path", nul}}},
        {"reveal_path", {{"path", nul}}},
        {"screen_ocr", {{"path", nul}}},
        {"preview_register", {{"path", nul}}},
        {"shell_run", {{"args", {{"command", "pwd"}, {"cwd", nul}}}}},
    };
    for (const auto& c : cases) {
        auto r = dispatch_now(d, c.name, c.args);
        ASSERT_FALSE(r) << c.name << ' ' << c.args.dump();
        EXPECT_EQ(r.error(), kNulInPath) << c.name;
    }
    EXPECT_EQ(ran, 0);
    // A NUL in what is written is content, not part of a path.
    EXPECT_TRUE(dispatch_now(d, "fs_write", {{"path", abs_path("w.txt")}, {"content", nul}}));
    EXPECT_EQ(ran, 1);
}

TEST(Dispatcher, ARelativePathIsRefusedBeforeAnyHandlerRuns) {
    App app;
    std::atomic<int> ran = 0;
    CommandTable t;
    for (const auto& c : catalogue())
        t.add(c.name, [&](const Args&, App&) -> Result {
            ++ran;
            return nullptr;
        });
    Dispatcher d(app, std::move(t));
    // Resolved against the Host's own working folder, these reached files nobody chose.
    struct Case {
        const char* name;
        Json args;
    };
    const Case cases[] = {
        {"fs_write", {{"path", "../../../../etc/passwd"}, {"content", "x"}}},
        {"fs_read", {{"path", "notes.txt"}}},
        {"fs_read", {{"path", ""}}},
        {"fs_list", {{"dir", "."}}},
        {"fs_stat", {{"path", "./a"}}},
        {"fs_search", {{"dir", "sub"}, {"query", "w"}}},
        {"file_meta", {{"paths", {abs_path("a"), "b"}}}},
        {"copy_file", {{"src", "a"}, {"dst", abs_path("b")}}},
        {"copy_file", {{"src", abs_path("a")}, {"dst", "b"}}},
        {"read_file_b64", {{"path", "~/x"}}},
        {"reveal_path", {{"path", "x"}}},
        {"screen_ocr", {{"path", "shot.png"}}},
        {"preview_register", {{"path", "site/index.html"}}},
        {"shell_run", {{"args", {{"command", "pwd"}, {"cwd", "work"}}}}},
    };
    for (const auto& c : cases) {
        auto r = dispatch_now(d, c.name, c.args);
        ASSERT_FALSE(r) << c.name << ' ' << c.args.dump();
        EXPECT_EQ(r.error(), "路径必须是绝对路径") << c.name << ' ' << c.args.dump();
    }
    EXPECT_EQ(ran, 0);
    // A working folder left blank is no working folder.
    EXPECT_TRUE(dispatch_now(d, "shell_run", {{"args", {{"command", "pwd"}, {"cwd", "  "}}}}));
    EXPECT_TRUE(dispatch_now(d, "fs_read", {{"path", abs_path("notes.txt")}}));
    EXPECT_EQ(ran, 2);
}

TEST(Dispatcher, AnAsyncCommandDoesNotHoldUpASyncOne) {
    App app;
    // Holds the smart_root handler and its worker, so machine_name can answer only on another one.
    std::latch release(1);
    CommandTable t;
    t.add("smart_root", [&](const Args&, App&) -> Result {
        release.wait();
        return Json("/root");
    });
    t.add("machine_name", [](const Args&, App&) -> Result { return Json("box"); });
    Dispatcher d(app, std::move(t));

    ReplyBox slow;
    auto slow_future = slow.promise.get_future();
    d.dispatch("smart_root", Json::object(), slow.reply());  // returns at once
    EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    auto fast = dispatch_now(d, "machine_name", Json::object());
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, "box");
    // Waiting for zero milliseconds only polls: the slow command is still unanswered after the
    // fast one has replied.
    EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    release.count_down();
    auto r = slow_future.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "/root");
}

// Lines appended one after another land in that order, although every command runs on a
// worker; a credential store that hangs holds up neither the stores nor anything else.
TEST(Dispatcher, OrderedCommandsKeepTheirOrderAndGroupsDoNotWaitForOneAnother) {
    App app;
    std::mutex lock;
    std::vector<std::string> lines;
    std::latch release(1);
    CommandTable t;
    t.add("memory_append", [&](const Args& a, App&) -> Result {
        // Yields on every tenth line, 0, 10 and so on to 190, to give a later job the chance to
        // overtake if the order were not kept.
        if (a.str("line").ends_with("0")) std::this_thread::yield();
        std::lock_guard guard(lock);
        lines.push_back(a.str("line"));
        return Json(nullptr);
    });
    t.add("credential_get", [&](const Args&, App&) -> Result {
        release.wait();
        return Json(nullptr);
    });
    Dispatcher d(app, std::move(t));
    ReplyBox stuck;
    auto stuck_reply = stuck.promise.get_future();
    // Blocks the credential group before any line is sent; if both groups shared a strand, the
    // lines would wait behind it.
    d.dispatch("credential_get", Json{{"key", "k"}}, stuck.reply());
    std::vector<std::string> sent;
    // Boxes are held by pointer because their replies keep their address, and the vector moves its
    // elements as it grows.
    std::vector<std::unique_ptr<ReplyBox>> boxes;
    for (int i = 0; i < 200; ++i) {
        sent.push_back("line " + std::to_string(i));
        boxes.push_back(std::make_unique<ReplyBox>());
        d.dispatch("memory_append", Json{{"line", sent.back()}}, boxes.back()->reply());
    }
    for (auto& box : boxes) ASSERT_TRUE(box->get());
    // Read without the lock: all 200 replies are in, so no handler touches the vector any more.
    EXPECT_EQ(lines, sent);
    EXPECT_EQ(stuck_reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.count_down();
    EXPECT_TRUE(stuck_reply.get());
}

TEST(Dispatcher, AThrowingHandlerBecomesAnErrorReply) {
    App app;
    CommandTable t;
    // run_guarded must turn this into a reply; otherwise dispatch_now would have no answer to
    // return.
    t.add("machine_name", [](const Args&, App&) -> Result { throw std::runtime_error("boom"); });
    Dispatcher d(app, std::move(t));
    auto r = dispatch_now(d, "machine_name", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "boom");
}

// A value nested deeper than any recursive copy survives (the bounded parser allows far
// less; this proves the way to the handler copies nothing).
TEST(Dispatcher, MovesArgumentValuesToTheHandlerWithoutCopying) {
    constexpr size_t kDepth = 300'000;
    Json deep = Json::array();
    Json* innermost = &deep;
    // deep is level 1 and the loop adds 299,999 more, each inside the last, without recursion.
    for (size_t i = 1; i < kDepth; ++i) innermost = &innermost->emplace_back(Json::array());
    // Moving an array hands over its element storage, so the innermost value keeps this address; a
    // copy would have another.
    const Json* marker = innermost;

    App app;
    CommandTable t;
    t.add("mcp_call", [&](const Args& args, App&) -> Result {
        auto a = args.record("args");
        Json params = a.take("mcp_params");
        size_t depth = 0;
        const Json* v = &params;
        // Stops at the empty innermost array after 299,999 steps, hence depth + 1 in the result.
        for (; !v->empty(); v = &v->front()) ++depth;
        return Json{{"depth", depth + 1}, {"same", v == marker}, {"left", a.any("mcp_params").is_null()}};
    });
    Dispatcher d(app, std::move(t));
    Json args = {{"args", {{"command", "x"}, {"args", Json::array()}, {"env", Json::object()}, {"method", "m"}}}};
    args["args"]["mcp_params"] = std::move(deep);
    ReplyBox box;
    d.dispatch("mcp_call", std::move(args), box.reply());
    auto r = box.get();
    ASSERT_TRUE(r) << r.error();
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(*r, (Json{{"depth", kDepth}, {"same", true}, {"left", true}}));
}

TEST(Catalogue, HoldsEveryCommandOnceWithAsyncOnlyWhereTheyWait) {
    auto table = catalogue();
    EXPECT_EQ(table.size(), 76u);
    std::set<std::string_view> names, async;
    for (const auto& c : table) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        if (c.runs == Runs::Async) async.insert(c.name);
    }
    std::set<std::string_view> expected_async = {
        "smart_root",   "drives_list",   "mcp_call",         "screen_capture",  "screen_ocr",         "input_keys",
        "windows_list", "download_file", "screen_ocr_boxes", "screen_elements", "input_click_element"};
    EXPECT_EQ(async, expected_async);
}

}  // namespace
}  // namespace qv
