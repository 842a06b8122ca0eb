/*
 * Checks the proxy parsing with a table of setting texts and their expected results, then checks
 * that applying a proxy also writes the loopback exclusions. The second test changes the
 * environment of the test process itself, and the values stay set after it ends.
 */
#include "app/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

TEST(ProxyServerText, PicksTheHttpsProxyOrTheCommonOne) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"http=a:1;https=b:2", "http://b:2"},
        {"a:8080", "http://a:8080"},
        {"socks=s:1", std::nullopt},
        {"https=;c:1", std::nullopt},  // an empty https entry ends the walk
        {"ftp=f:1; c:3128", "http://c:3128"},
        {"https=http://p:1", "http://p:1"},
        {"", std::nullopt},
        {" ; ;https= q:9 ", "http://q:9"},
        {"socks5://s:1", "socks5://s:1"},
        {"x:1\nhttps=y:2", std::nullopt},  // strings of a multi-string value are not separate entries
    };
    // The text is streamed in quotes so that a failing case with spaces or no characters can be
    // recognised.
    for (const auto& c : cases) EXPECT_EQ(parse_proxy_server(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ProxyServerText, SettingAProxyAlsoExcludesLoopback) {
    apply_proxy_environment("http://b:2");
    EXPECT_STREQ(std::getenv("HTTPS_PROXY"), "http://b:2");
    EXPECT_STREQ(std::getenv("HTTP_PROXY"), "http://b:2");
    EXPECT_STREQ(std::getenv("no_proxy"), "localhost,127.0.0.1,::1");
    EXPECT_STREQ(std::getenv("NO_PROXY"), "localhost,127.0.0.1,::1");
}

}  // namespace
}  // namespace qv
