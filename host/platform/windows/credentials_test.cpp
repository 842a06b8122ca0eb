#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qv::platform {
namespace {

TEST(Credentials, RoundTrip) {
    const std::string key = "test-key-" + std::to_string(::GetCurrentProcessId());
    const std::string other = key + "-other";
    ASSERT_TRUE(credential_remove(key));
    ASSERT_TRUE(credential_remove(other));

    auto missing = credential_lookup(key);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    // UTF-8 and a NUL byte come back as stored; a second key stays apart.
    const std::string secret = std::string("sk-密钥") + '\0' + "tail";
    ASSERT_TRUE(credential_store(key, secret));
    ASSERT_TRUE(credential_store(other, "other"));
    EXPECT_EQ(credential_lookup(key).value(), secret);

    ASSERT_TRUE(credential_store(key, "replaced"));
    EXPECT_EQ(credential_lookup(key).value(), "replaced");
    EXPECT_EQ(credential_lookup(other).value(), "other");

    ASSERT_TRUE(credential_remove(key));
    EXPECT_EQ(credential_lookup(key).value(), std::nullopt);
    EXPECT_EQ(credential_lookup(other).value(), "other");
    // Removing what is gone is no failure.
    EXPECT_TRUE(credential_remove(key));
    ASSERT_TRUE(credential_remove(other));
}

}  // namespace
}  // namespace qv::platform
