#include "preview/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/base64.h"
#include "testing/temp_dir.h"

namespace {

// The Page names the file as the system writes paths: with "\\" on Windows. The folder it
// registers is the one whose token the Page puts into the address.
TEST(PreviewRegister, AFileNamedTheSystemsWayRegistersItsFolder) {
    qv::test::TempDir temp;
    const auto site = temp.path() / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "index.html", std::ios::binary) << "<h1>hi</h1>";
    ASSERT_TRUE(qv::preview::preview_register_parent((site / "index.html").string()));
    auto answer = qv::preview::preview_respond("/" + qv::base64url_encode(site.string()) + "/index.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<h1>hi</h1>");
}

TEST(PreviewContentType, ByExtension) {
    std::pair<const char*, const char*> cases[] = {
        {"a.JS", "text/javascript; charset=utf-8"}, {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"}, {"a.md", "text/plain; charset=utf-8"},
        {"a.jpeg", "image/jpeg"}, {"a.svg", "image/svg+xml"}, {"a.ico", "image/x-icon"},
        {"a.woff2", "font/woff2"}, {"a.webm", "video/webm"}, {"a.mp3", "audio/mpeg"},
        {"README", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream"},
    };
    for (auto [name, type] : cases) EXPECT_EQ(qv::preview::content_type_for(name), type) << name;
}

}  // namespace
