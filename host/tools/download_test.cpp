/*
 * Checks the naming rules with a table and the download itself with curl against a loopback server
 * and a temporary root. Two controls replace real time: a gate holds the slow response after ten
 * bytes, and the Pacer holds the reporter between reports. The test thread advances them one by
 * one and waits on condition variables for the effects, so the order of events is fixed without
 * sleeping. TearDown opens both, so that a failed check does not leave a download stuck.
 */
#include "tools/download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "app/app.h"
#include "platform/system_info.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::tools::download_file;
using qv::tools::download_file_name;

namespace {

// Stands in for the two seconds between progress reports: each pause lasts until the test
// lets one go by. Every copy of the pause the download holds is counted, so the test sees
// the reporter end when the last copy goes.
class Pacer {
public:
    qv::tools::ProgressPause pause() {
        // The lambda owns a Hold, so copying or destroying the pause function changes the count of
        // holders by itself.
        return [hold = Hold(m_state)](std::chrono::milliseconds time) { hold.state->pause(time); };
    }
    // Waits until `count` pauses have begun.
    bool paused(size_t count) {
        std::unique_lock guard(m_state->lock);
        // Gives up with false after kPatience instead of hanging. Pauses that have already ended
        // count too, as times never shrinks.
        return m_state->changed.wait_for(guard, qv::test::kPatience, [&] { return m_state->times.size() >= count; });
    }
    void let_one_pass() {
        std::lock_guard guard(m_state->lock);
        // A running total, not a signal: a pass given before its pause begins is not lost.
        ++m_state->passes;
        m_state->changed.notify_all();
    }
    // Lets every pause end at once, from now on.
    void open() {
        std::lock_guard guard(m_state->lock);
        // No pause number can exceed this, so the condition in State::pause holds for present and
        // later pauses alike.
        m_state->passes = SIZE_MAX;
        m_state->changed.notify_all();
    }
    // Waits until the download holds no pause any more: its reporter has ended.
    bool released() {
        std::unique_lock guard(m_state->lock);
        return m_state->changed.wait_for(guard, qv::test::kPatience, [&] { return m_state->holders == 0; });
    }
    std::vector<std::chrono::milliseconds> times() {
        std::lock_guard guard(m_state->lock);
        return m_state->times;
    }

private:
    // Lives behind a shared_ptr because a reporter may still be pausing after the Pacer itself is
    // gone.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::chrono::milliseconds> times;
        size_t passes = 0;
        int holders = 0;
        void pause(std::chrono::milliseconds time) {
            std::unique_lock guard(lock);
            times.push_back(time);
            changed.notify_all();
            // The pause's own number, taken under the lock: the second pause gets 2 and waits
            // until passes reaches 2, so the first pass cannot release it.
            size_t mine = times.size();
            changed.wait(guard, [&] { return passes >= mine; });
        }
        void hold(int change) {
            std::lock_guard guard(lock);
            holders += change;
            changed.notify_all();
        }
    };
    struct Hold {
        std::shared_ptr<State> state;
        explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) { state->hold(+1); }
        // Delegates to the counting constructor, so a copy is counted as well. Declaring it also
        // suppresses the implicit move, so a moved pause is copied and the matching -1 in the
        // destructor stays right.
        Hold(const Hold& other) : Hold(other.state) {}
        Hold& operator=(const Hold&) = delete;
        ~Hold() { state->hold(-1); }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("/files/report.pdf", qv::test::Reply{.body = "PDFDATA"});
        server.on("/redirect", qv::test::Reply{.status = 302, .headers = {{"Location", "/files/report.pdf"}}});
        // 30 bytes: the first ten, then the rest only when the test opens the gate.
        server.on("/slow.bin", qv::test::Reply{.stream =
                                                   [this](qv::test::BodyWriter& out) {
                                                       out.write(std::string(10, 'x'));
                                                       halfway.pass();
                                                       out.write(std::string(20, 'x'));
                                                   },
                                               .length = 30});
        app.storage().root = root.path();
        // Runs on the reporter's thread, hence the lock around progress and the notification for
        // reports_reach.
        m_sub = app.events().subscribe([this](const std::string& name, const qv::Json& p) {
            if (name != "download://progress") return;
            std::lock_guard guard(lock);
            progress.push_back(p);
            changed.notify_all();
        });
    }
    void TearDown() override {
        // A test that stopped early must not leave its download waiting on the server or the pacer.
        halfway.open();
        pacer.open();
        // The download uses the server, the root and the pacer, so it must end before these
        // members are destroyed. After get() the future is no longer valid and there is nothing to
        // wait for.
        if (pending.valid()) pending.wait();
        app.events().unsubscribe(m_sub);
    }
    size_t reports() {
        std::lock_guard guard(lock);
        return progress.size();
    }
    bool reports_reach(size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, qv::test::kPatience, [&] { return progress.size() >= count; });
    }

    // Progress reporters outlive the call by up to two seconds, so the App lives on.
    qv::App& app = *new qv::App();
    qv::test::TempDir root;
    qv::test::LoopbackServer server;
    // Refers into the server, so it must be declared after it: members are initialised in the
    // order of declaration.
    qv::test::Gate& halfway = server.gate();
    Pacer pacer;
    std::future<qv::Result> pending;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<qv::Json> progress;
    int m_sub = 0;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

TEST(DownloadFileName, Derivation) {
    struct Case {
        std::string url;
        std::optional<std::string> filename;
        std::string name;
    } cases[] = {
        {"https://host/files/report.pdf?token=1#top", std::nullopt, "report.pdf"},
        {"https://host/dir/", std::nullopt, "download-1234.bin"},
        {"https://host/dir/?a=/b", std::nullopt, "download-1234.bin"},
        {"https://host/a%20b.zip", std::nullopt, "a%20b.zip"},
        {"https://host/x.zip", "a:b/c?.txt", "a_b_c_.txt"},
        {"https://host/x.zip", "   ", "x.zip"},
        {"https://host/x.zip", "  名字.txt ", "名字.txt"},
        {"https://host/x.zip", "..", "download-1234.bin"},
        {"https://host/x.zip", " | ", "_"},
        {"https://host/" + std::string(126, 'a') + ".bin", std::nullopt, std::string(116, 'a') + ".bin"},
        // 41 Chinese characters are 123 bytes: three characters go.
        {"https://host/x", repeat("中", 41), repeat("中", 38)},
    };
    // The fixed time 1234 makes the default names predictable. In the long URL case, 126 letters
    // and ".bin" are 130 bytes, so ten letters are dropped from the front and 116 remain.
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url, c.filename, 1234), c.name) << c.url;
}

TEST_F(DownloadTest, SavesIntoTheDownloadsFolder) {
    // The name comes from the URL that was asked for, not from where the redirect leads, while the
    // content is that of report.pdf.
    auto record = download_file(app, server.url("/redirect?token=1#top"), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    auto target = root / "downloads" / "redirect";
    EXPECT_EQ((*record)["path"], target.string());
    EXPECT_EQ((*record)["size"], 7);
    EXPECT_EQ((*record)["name"], "redirect");
    std::ifstream in(target);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "PDFDATA");
    // The record keeps its keys in the order they were added, so "path" comes first.
    EXPECT_EQ(record->begin().key(), "path");

    auto named = download_file(app, server.url("/files/report.pdf"), "copy.pdf");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ((*named)["name"], "copy.pdf");
}

TEST_F(DownloadTest, Failures) {
    auto ftp = download_file(app, "ftp://host/x", std::nullopt);
    EXPECT_EQ(ftp.error(), "仅支持 http(s) 下载");
    EXPECT_EQ(download_file(app, "HTTP://host/x", std::nullopt).error(), "仅支持 http(s) 下载");
    // A refused scheme ends the call before any folder is made.
    EXPECT_FALSE(fs::exists(root / "downloads"));

    auto missing = download_file(app, server.url("/nothing.zip"), std::nullopt);
    ASSERT_FALSE(missing);
    // Exit code 22 is curl's answer to an HTTP error status under --fail; without that option the
    // error page would be saved as the file.
    EXPECT_TRUE(missing.error().starts_with("下载失败（curl code 22）：")) << missing.error();

    // Nothing is expected to listen on port 1, so curl ends with code 7, failed to connect.
    auto refused = download_file(app, "http://127.0.0.1:1/x.zip", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("下载失败（curl code 7）：")) << refused.error();
}

TEST_F(DownloadTest, ProgressEveryTwoSecondsAndOnceAfterTheEnd) {
    auto before = qv::platform::unix_time_ms();
    // Runs on its own thread because the test has to open the gate and the pacer while the call is
    // blocked in curl.
    pending = std::async(std::launch::async,
                         [&] { return download_file(app, server.url("/slow.bin"), std::nullopt, pacer.pause()); });
    ASSERT_TRUE(halfway.reached());
    ASSERT_TRUE(pacer.paused(1));
    EXPECT_EQ(reports(), 0u);  // nothing before the first interval has passed
    pacer.let_one_pass();
    // The gate is still closed, so this report must have come from a download in progress.
    ASSERT_TRUE(reports_reach(1));  // while the download still runs

    halfway.open();
    auto record = pending.get();
    ASSERT_TRUE(record) << record.error();
    // The reply is out; the last report waits for the interval under way.
    ASSERT_TRUE(pacer.paused(2));
    // Still one: the call has returned, but the reporter is held in its second pause and has not
    // sent the closing report.
    EXPECT_EQ(reports(), 1u);
    pacer.let_one_pass();
    ASSERT_TRUE(reports_reach(2));
    // Waiting for the end of the reporter makes the counts below final; no further pause or report
    // can follow.
    ASSERT_TRUE(pacer.released());  // the reporter has ended
    EXPECT_EQ(pacer.times(), (std::vector<std::chrono::milliseconds>{2s, 2s}));

    std::lock_guard guard(lock);
    ASSERT_EQ(progress.size(), 2u);
    // The closing report shows the full file, 10 + 20 bytes.
    EXPECT_EQ(progress.back()["size"], 30);
    auto id = progress.back()["id"].get<uint64_t>();
    // The id is the clock reading taken inside the call, so it cannot lie before the one taken
    // here beforehand.
    EXPECT_GE(id, before);
    for (const auto& p : progress) EXPECT_EQ(p["id"], id);
}

}  // namespace
