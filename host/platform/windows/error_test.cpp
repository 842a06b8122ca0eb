#include "platform/error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <system_error>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

bool valid_utf8(const std::string& s) {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) > 0;
}

// In a Chinese Windows the system's words are Chinese; the standard library's message() gives
// them in the ANSI code page (GBK), which must never reach the UTF-8 the Host writes.
TEST(ErrorText, SystemCodesArriveAsUtf8WhateverTheCodePage) {
    for (int code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION}) {
        auto words = error_code_text(std::error_code(code, std::system_category()));
        EXPECT_TRUE(valid_utf8(words)) << code;
        EXPECT_EQ(words, system_error_text(code)) << code;
        EXPECT_NE(words, "Unknown error") << code;
    }
    // Codes of other kinds keep the library's own words.
    auto generic = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(error_code_text(generic), generic.message());
}

}  // namespace
}  // namespace qv::platform
