// Serving cases built on POSIX facilities (symbolic links, named pipes, /etc); the Windows test
// run leaves them out.
#include "preview/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/base64.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using qv::preview::preview_register_parent;
using qv::preview::preview_respond;

namespace {

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the caller goes on. Parent folders are made first, which lets a path such as img/a.png be
// written directly.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each test gets a fresh tree with "site" registered and secret.txt and "other" beside it, outside
// the registered folder. A target that reaches either of those has escaped.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        site = base / "site";
        // A path whose token base64 would pad, so that the padded form is a text of its own.
        if (site.string().size() % 3 == 0) site += "s";
        write(site / "index.html", "<link rel=stylesheet href=style.css>");
        write(site / "style.css", "body{}");
        write(site / "img" / "a.png", "PNG");
        // A different file from index.html, so the fixture needs a file system that tells letter
        // cases apart. The two bodies show which one was opened.
        write(site / "INDEX.HTML", "upper");
        write(site / "我的 页面.html", "zh");
        // These two names end in an incomplete percent escape. They are requested unescaped, so
        // decoding has to leave a "%" without two hex digits as it stands.
        write(site / "50%", "percent");
        write(site / "a%4", "short");
        write(base / "secret.txt", "secret");
        write(base / "other" / "x.html", "other");
        // Two links lead out of the folder and one stays inside. Together they show that a link is
        // judged by where it ends, not refused for being a link.
        fs::create_symlink(base / "secret.txt", site / "link.txt");
        fs::create_directory_symlink(base / "other", site / "outdir");
        fs::create_symlink(site / "style.css", site / "inner-link.css");
        // A failed assertion here is fatal, and the framework then skips the test body, so no test
        // runs with an empty token.
        auto registered = preview_register_parent((site / "index.html").string());
        ASSERT_TRUE(registered);
        site_token = *registered;
    }
    // What the path alone would give; the server knows folders only by their random tokens.
    std::string token(const fs::path& dir) { return qv::base64url_encode(dir.string()); }
    // Adds no escaping: a caller passes "rest" exactly as it should appear in the request.
    std::string url(const std::string& rest) { return "/" + site_token + "/" + rest; }

    // Declaration order matters: base is initialised from temp, so temp has to come first.
    qv::test::TempDir temp;
    const fs::path base = temp.path();
    fs::path site;
    std::string site_token;
};

TEST_F(PreviewTest, ServesFilesBelowRegisteredFolder) {
    struct Case {
        std::string rest, body, type;
    } cases[] = {
        {"index.html", "<link rel=stylesheet href=style.css>", "text/html; charset=utf-8"},
        {"style.css", "body{}", "text/css; charset=utf-8"},
        {"img/a.png", "PNG", "image/png"},
        {"INDEX.HTML", "upper", "text/html; charset=utf-8"},
        {"%E6%88%91%e7%9a%84%20%E9%A1%B5%E9%9D%A2.html", "zh", "text/html; charset=utf-8"},
        {"50%", "percent", "application/octet-stream"},
        {"a%4", "short", "application/octet-stream"},
        {"inner-link.css", "body{}", "text/css; charset=utf-8"},
        {"style.css?v=3", "body{}", "text/css; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto r = preview_respond(url(c.rest));
        EXPECT_EQ(r.status, 200) << c.rest;
        EXPECT_EQ(r.body, c.body) << c.rest;
        // Guards the headers[0] below, since indexing an empty vector is undefined. Content-Type
        // is expected to come first.
        ASSERT_FALSE(r.headers.empty()) << c.rest;
        EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
    }
    // Extra slashes before the token are skipped. A double slash after it is another matter and is
    // refused, as ParentOfPath checks.
    auto leading = preview_respond("///" + site_token + "/style.css");
    EXPECT_EQ(leading.status, 200);
}

TEST_F(PreviewTest, RefusesEverythingElseWithTheSame404) {
    // A 25-byte path encodes to 34 characters, so the loop adds "==" to reach 36. SetUp rules out
    // lengths divisible by three, where the loop would add nothing and this case would repeat the
    // one before it.
    std::string padded = token(site);
    while (padded.size() % 4) padded += '=';
    // The first cases vary the token, the later ones the path. For example,
    // "img/..%2F..%2Fsecret.txt" decodes to img/../../secret.txt, which is the real secret.txt
    // beside the folder, and "style.css%00.png" would name the existing style.css if the decoded
    // text were cut at its zero byte.
    std::string cases[] = {
        "/",
        "/" + site_token,                         // no slash after the token
        "/" + token(site) + "/style.css",         // the path's own base64url
        "/" + padded + "/style.css",              // padded token
        "/" + site_token + "!/style.css",         // not the token
        "/" + token(base / "other") + "/x.html",  // never registered
        "/" + token(site / "") + "style.css",     // trailing slash: not the same root text
        url("../secret.txt"),
        url("img/..%2F..%2Fsecret.txt"),
        url("a..b.html"),
        url("C:%5Cdata.txt"),
        url("%2Fetc%2Fpasswd"),
        url("%5Cstyle.css"),
        url("missing.html"),
        url("img"),            // a folder
        url("link.txt"),       // link to a file outside
        url("outdir/x.html"),  // link to a folder outside
        url("style.css%00.png"),
    };
    // Body and headers are compared too, so a page cannot tell an unknown token from a missing or
    // forbidden file.
    for (const auto& target : cases) {
        auto r = preview_respond(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "not found") << target;
        EXPECT_TRUE(r.headers.empty()) << target;
    }
}

// Opening a named pipe for reading normally waits for a writer, and none ever comes here. If the
// file type were not checked before a blocking open, this test would hang instead of failing.
TEST_F(PreviewTest, RefusesFifoWithoutBlocking) {
    ASSERT_EQ(::mkfifo((site / "pipe.html").c_str(), 0600), 0);
    EXPECT_EQ(preview_respond(url("pipe.html")).status, 404);
}

TEST_F(PreviewTest, PagesCarryTheirOwnPolicyAndTheEmbeddersOrigin) {
    auto r = preview_respond(url("style.css"), {.cors_origin = "http://127.0.0.1:4000",
                                                .frame_ancestors = "http://127.0.0.1:4000 http://localhost:4000"});
    // Fatal on purpose, because the lines below index up to headers[2].
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[1].first, "Content-Security-Policy");
    EXPECT_NE(r.headers[1].second.find("'unsafe-inline'"), std::string::npos);
    // The leading "; " shows that frame-ancestors is a directive of its own, and 'self' stands
    // before the embedder's sources.
    EXPECT_NE(r.headers[1].second.find("; frame-ancestors 'self' http://127.0.0.1:4000 http://localhost:4000"),
              std::string::npos);
    EXPECT_EQ(r.headers[2],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "http://127.0.0.1:4000"}));
    // With the default embedder the policy header stays but loses its frame-ancestors part, and
    // the CORS header is left out, which makes two headers.
    auto bare = preview_respond(url("style.css"));
    ASSERT_EQ(bare.headers.size(), 2u);
    EXPECT_EQ(bare.headers[1].second.find("frame-ancestors"), std::string::npos);
}

TEST(PreviewRegister, ParentOfPath) {
    EXPECT_EQ(preview_register_parent("").error(), "no parent");
    EXPECT_EQ(preview_register_parent("/").error(), "no parent");
    EXPECT_EQ(preview_register_parent("///").error(), "no parent");
    // A file directly under the root registers "/" itself; trailing separators are not a name.
    auto etc = preview_register_parent("/etc/hostname/");
    // The trailing slash is dropped before the parent is taken, so the token stands for /etc and
    // "hostname" is found in it. The machine has to have that file.
    ASSERT_TRUE(etc);
    EXPECT_EQ(preview_respond("/" + *etc + "/hostname").status, 200);
    auto root = preview_register_parent("/x");
    ASSERT_TRUE(root);
    EXPECT_EQ(preview_respond("/" + *root + "/etc/hostname").status, 200);
    // After the token's own slash the rest is "/etc/hostname", an absolute path. It is refused
    // even though the root is "/" and the file lies below it.
    EXPECT_EQ(preview_respond("/" + *root + "//etc/hostname").status, 404);
}

}  // namespace
