/*
 * Exercises folder registration, host parsing, pages held in memory and content types through the
 * public preview calls alone. Most cases register a folder or put a page, ask preview_respond()
 * for a target built from the returned token or id, and compare the answer. Registrations and held
 * pages outlive the test that made them, so the tests on bounds have to hold whatever earlier
 * tests left behind. Those bounds drop the oldest entries first, which is why leftovers do not
 * disturb them.
 */
#include "preview/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "bridge/base64.h"
#include "testing/temp_dir.h"

namespace {

using qv::preview::preview_respond;

// The Page names the file as the system writes paths: with "\\" on Windows. The folder it
// registers is the one its token serves.
TEST(PreviewRegister, AFileNamedTheSystemsWayRegistersItsFolder) {
    qv::test::TempDir temp;
    const auto site = temp.path() / "site";
    std::filesystem::create_directories(site);
    // The temporary stream is closed at the end of the statement, so the whole file is there when
    // it is served below.
    std::ofstream(site / "index.html", std::ios::binary) << "<h1>hi</h1>";
    auto token = qv::preview::preview_register_parent((site / "index.html").string());
    ASSERT_TRUE(token);
    auto answer = qv::preview::preview_respond("/" + *token + "/index.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<h1>hi</h1>");
}

// A page of one previewed folder must not reach another's files: the token is not derived
// from the path, each registration has its own, and a folder is gone once unregistered.
TEST(PreviewRegister, TokensAreRandomPerRegistrationAndForgottenOnUnregister) {
    qv::test::TempDir temp;
    const auto site = temp.path() / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "a.txt", std::ios::binary) << "A";
    // index.html is never created here: only the folder part of the path counts for registration,
    // and a.txt is what gets served.
    auto first = qv::preview::preview_register_parent((site / "index.html").string());
    auto second = qv::preview::preview_register_parent((site / "index.html").string());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Thirty-two lowercase hex digits hold 128 bits and fit in one host label, which may have at
    // most 63 characters.
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Someone who knows or guesses the folder's path still cannot build its token.
    EXPECT_EQ(preview_respond("/" + qv::base64url_encode(site.string()) + "/a.txt").status, 404);
    EXPECT_EQ(preview_respond("/" + *first + "/a.txt").body, "A");
    EXPECT_TRUE(qv::preview::preview_unregister(*first));
    // A second call finds nothing to remove and reports false.
    EXPECT_FALSE(qv::preview::preview_unregister(*first));
    EXPECT_EQ(preview_respond("/" + *first + "/a.txt").status, 404);
    // Both tokens stand for the same folder, yet ending one registration leaves the other working.
    EXPECT_EQ(preview_respond("/" + *second + "/a.txt").status, 200);
}

TEST(PreviewRegister, OnlyTheNewestRegistrationsAreKept) {
    qv::test::TempDir temp;
    std::ofstream(temp.path() / "a.txt", std::ios::binary) << "A";
    std::vector<std::string> tokens;
    // The "<=" makes one registration more than the limit: 65 tokens, at indices 0 to 64. The
    // newest 64 are indices 1 to 64, so exactly the first of this test's tokens has gone.
    // Registrations left by earlier tests are older still and go before it.
    for (size_t i = 0; i <= qv::preview::kMaxRegisteredFolders; ++i)
        tokens.push_back(*qv::preview::preview_register_parent((temp.path() / "x.html").string()));
    EXPECT_EQ(preview_respond("/" + tokens.front() + "/a.txt").status, 404);
    EXPECT_EQ(preview_respond("/" + tokens.back() + "/a.txt").status, 200);
}

// The token here is never registered, yet targets are still produced: site_target() judges only
// the form of the host, and whether the site exists is left to preview_respond().
TEST(PreviewSites, AHostNamesItsSiteByItsFirstLabel) {
    using qv::preview::site_target;
    const std::string t = "0123456789abcdef0123456789abcdef";
    // A port is ignored, capital hex digits are lowered and an empty target becomes "/". The host
    // has to be exactly one 32-digit hex label plus the suffix, so a bare host, a short label, an
    // extra label in front, a "g" among the digits or a foreign suffix all give nullopt. The bare
    // host is refused even when its target starts with a token.
    struct Case {
        std::string host, suffix, target;
        std::optional<std::string> out;
    } cases[] = {
        {t + ".preview.localhost:4000", ".preview.localhost", "/a.html?x", "/" + t + "/a.html?x"},
        {"0123456789ABCDEF0123456789abcdef.localhost", ".localhost", "/", "/" + t + "/"},
        {t + ".localhost", ".localhost", "", "/" + t + "/"},
        {"preview.localhost:4000", ".preview.localhost", "/" + t + "/a.html", std::nullopt},
        {"short.preview.localhost", ".preview.localhost", "/a", std::nullopt},
        {"x." + t + ".preview.localhost", ".preview.localhost", "/a", std::nullopt},
        {"0123456789abcdef0123456789abcdeg.localhost", ".localhost", "/a", std::nullopt},
        {t + ".evil.example", ".localhost", "/a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(site_target(c.host, c.suffix, c.target), c.out) << c.host;
}

using qv::preview::preview_page_drop;
using qv::preview::preview_page_put;

std::string held(const std::string& id) { return "/~/" + id + "/index.html"; }

TEST(PreviewPages, AHeldPageIsServedUntilDropped) {
    auto id = preview_page_put("<button onclick=\"go()\">go</button>");
    ASSERT_TRUE(id) << id.error();
    // The same text put twice gets two ids, so dropping one copy cannot take the other away.
    auto other = preview_page_put("<button onclick=\"go()\">go</button>");
    ASSERT_TRUE(other);
    EXPECT_NE(*id, *other);
    EXPECT_GE(id->size(), 32u);

    auto r = preview_respond(held(*id) + "?v=2",
                             {.cors_origin = "quvera://localhost", .frame_ancestors = "quvera://localhost"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<button onclick=\"go()\">go</button>");
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0].second, "text/html; charset=utf-8");
    // The whole policy is compared, so a change to any directive or to their order has to be made
    // here as well.
    EXPECT_EQ(r.headers[1].second,
              "default-src * data: blob: 'unsafe-inline' 'unsafe-eval'; frame-ancestors 'self' quvera://localhost");

    // A held page answers only to its full id followed by /index.html. Tried here are another file
    // name, no file name, an id one character too long, an id one too short and an empty id. The
    // last entry is spelled as std::string so that the list has a single element type.
    for (const auto& target : {"/~/" + *id + "/style.css", "/~/" + *id, "/~/" + *id + "x/index.html",
                               "/~/" + id->substr(1) + "/index.html", std::string("/~//index.html")})
        EXPECT_EQ(preview_respond(target).status, 404) << target;

    EXPECT_TRUE(preview_page_drop(*id));
    EXPECT_FALSE(preview_page_drop(*id));
    EXPECT_EQ(preview_respond(held(*id)).status, 404);
    EXPECT_EQ(preview_respond(held(*other)).status, 200);
    preview_page_drop(*other);
}

TEST(PreviewPages, HeldPagesStayWithinTheirBoundsOldestFirst) {
    // One byte over the limit is enough to be refused. The message still gives the size as 16 MB,
    // because 16777217 bytes are shown in whole megabytes.
    auto too_big = preview_page_put(std::string(qv::preview::kMaxPageBytes + 1, 'x'));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "页面过大（16 MB），预览上限 16 MB");

    std::vector<std::string> ids;
    // Puts 65 pages, "p0" to "p64", against a limit of 64, so only "p0" is pushed out and "p1"
    // becomes the oldest one left.
    for (size_t i = 0; i <= qv::preview::kMaxHeldPages; ++i) ids.push_back(*preview_page_put("p" + std::to_string(i)));
    EXPECT_EQ(preview_respond(held(ids.front())).status, 404);
    EXPECT_EQ(preview_respond(held(ids[1])).body, "p1");
    EXPECT_EQ(preview_respond(held(ids.back())).status, 200);

    // Four full-size pages fill the bytes; the fifth pushes out the oldest of them.
    std::vector<std::string> large;
    // Four pages of 16 MiB make exactly the 64 MiB allowed, so the small pages from above have to
    // go to make room. The fifth then pushes out large[0], leaving large[1] to large[4].
    for (int i = 0; i < 5; ++i)
        large.push_back(*preview_page_put(std::string(qv::preview::kMaxPageBytes, char('a' + i))));
    EXPECT_EQ(preview_respond(held(large[0])).status, 404);
    EXPECT_EQ(preview_respond(held(large[1])).status, 200);
    // The fifth page was filled with 'a' + 4, which is 'e'.
    EXPECT_EQ(preview_respond(held(large[4])).body.front(), 'e');
    // Frees the 64 MiB still held. The drop of large[0], already gone, merely returns false.
    for (const auto& id : large) preview_page_drop(id);
}

// Only the last extension of the last path component counts: "a.tar.gz" is looked up as gz, and
// the dot in "dir.html/file" belongs to a folder. Unknown or absent extensions fall back to
// application/octet-stream.
TEST(PreviewContentType, ByExtension) {
    std::pair<const char*, const char*> cases[] = {
        {"a.JS", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.md", "text/plain; charset=utf-8"},
        {"a.jpeg", "image/jpeg"},
        {"a.svg", "image/svg+xml"},
        {"a.ico", "image/x-icon"},
        {"a.woff2", "font/woff2"},
        {"a.webm", "video/webm"},
        {"a.mp3", "audio/mpeg"},
        {"README", "application/octet-stream"},
        {"a.tar.gz", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream"},
    };
    for (auto [name, type] : cases) EXPECT_EQ(qv::preview::content_type_for(name), type) << name;
}

}  // namespace
