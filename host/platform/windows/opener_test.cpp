#include "platform/opener.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

// The shell would run these, or open whatever they name: never handed to it.
TEST(Opener, OnlyWebAddressesReachTheShell) {
    for (std::string target : {"C:\\Windows\\System32\\calc.exe", "calc", "file:///C:/Windows/win.ini",
                               "\\\\server\\share\\setup.exe", "javascript:alert(1)", "httpx://example.com", ""}) {
        auto opened = open_url(target);
        ASSERT_FALSE(opened) << target;
        EXPECT_EQ(opened.error().fault, Fault::Refused) << target;
    }
}

}  // namespace
}  // namespace qv::platform
