#include "bridge/base64.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Base64, RoundTripsAndRejectsForeignCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
    EXPECT_EQ(base64url_encode(std::string("\xff\xfe\x00", 3)), "__4A");
    EXPECT_EQ(base64url_encode("f"), "Zg");
    EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
    EXPECT_EQ(base64_decode("Z"), std::nullopt);
}

}  // namespace
}  // namespace qv
