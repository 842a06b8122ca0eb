#include "tools/download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::tools::download_file;
using qv::tools::download_file_name;

namespace {

// A small HTTP/1.1 file server on loopback: /files/report.pdf, /redirect (to it),
// /slow.bin (30 bytes over three seconds), anything else 404.
class FileServer {
public:
    FileServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_listen, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~FileServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    void serve() {
        for (;;) {
            int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0) return;
            std::thread([c] { answer(c); }).detach();
        }
    }
    static void send_all(int c, const std::string& s) { (void)::send(c, s.data(), s.size(), MSG_NOSIGNAL); }
    static void answer(int c) {
        char buf[4096];
        auto n = ::recv(c, buf, sizeof buf, 0);
        std::string request(buf, n > 0 ? size_t(n) : 0);
        auto path = request.substr(4, request.find(' ', 4) - 4);
        path = path.substr(0, path.find('?'));
        if (path == "/files/report.pdf") {
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nPDFDATA");
        } else if (path == "/redirect") {
            send_all(c, "HTTP/1.1 302 Found\r\nLocation: /files/report.pdf\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (path == "/slow.bin") {
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\nConnection: close\r\n\r\n");
            for (int i = 0; i < 3; ++i) {
                send_all(c, std::string(10, 'x'));
                std::this_thread::sleep_for(1s);
            }
        } else {
            send_all(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
        }
        ::close(c);
    }

    int m_listen;
    int m_port;
    std::thread m_thread;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("qv-download-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        app.storage().root = root;
        m_sub = app.events().subscribe([this](const std::string& name, const qv::Json& p) {
            if (name != "download://progress") return;
            std::lock_guard guard(lock);
            progress.push_back(p);
            changed.notify_all();
        });
    }
    void TearDown() override {
        app.events().unsubscribe(m_sub);
        fs::remove_all(root);
    }

    // Progress reporters outlive the call by up to two seconds, so the App lives on.
    qv::App& app = *new qv::App();
    fs::path root;
    FileServer server;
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
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url, c.filename, 1234), c.name) << c.url;
}

TEST_F(DownloadTest, SavesIntoTheDownloadsFolder) {
    auto record = download_file(app, server.url("/redirect?token=1#top"), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    auto target = root / "downloads" / "redirect";
    EXPECT_EQ((*record)["path"], target.string());
    EXPECT_EQ((*record)["size"], 7);
    EXPECT_EQ((*record)["name"], "redirect");
    std::ifstream in(target);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "PDFDATA");
    EXPECT_EQ(record->begin().key(), "path");

    auto named = download_file(app, server.url("/files/report.pdf"), "copy.pdf");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ((*named)["name"], "copy.pdf");
}

TEST_F(DownloadTest, Failures) {
    auto ftp = download_file(app, "ftp://host/x", std::nullopt);
    EXPECT_EQ(ftp.error(), "仅支持 http(s) 下载");
    EXPECT_EQ(download_file(app, "HTTP://host/x", std::nullopt).error(), "仅支持 http(s) 下载");
    EXPECT_FALSE(fs::exists(root / "downloads"));

    auto missing = download_file(app, server.url("/nothing.zip"), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("下载失败（curl code 22）：")) << missing.error();

    auto refused = download_file(app, "http://127.0.0.1:1/x.zip", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("下载失败（curl code 7）：")) << refused.error();
}

TEST_F(DownloadTest, ProgressEveryTwoSecondsAndOnceAfterTheEnd) {
    auto before = qv::platform::unix_time_ms();
    auto record = download_file(app, server.url("/slow.bin"), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    std::unique_lock guard(lock);
    size_t at_reply = progress.size();
    EXPECT_GE(at_reply, 1u);
    ASSERT_TRUE(changed.wait_for(guard, 3s, [&] { return progress.size() > at_reply; }));
    EXPECT_EQ(progress.back()["size"], 30);
    auto id = progress.back()["id"].get<uint64_t>();
    EXPECT_GE(id, before);
    for (const auto& p : progress) EXPECT_EQ(p["id"], id);
    guard.unlock();
    std::this_thread::sleep_for(2500ms);
    guard.lock();
    EXPECT_EQ(progress.size(), at_reply + 1);  // the reporter has ended
}

}  // namespace
