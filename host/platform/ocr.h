#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace qv::platform {

enum class OcrFailure {
    NoLanguageData,  // the recogniser has no data for Chinese and English
    NotAnImage,      // the file cannot be decoded as a picture
    TooLarge,        // more pixels than is sensible to recognise
};

// The text in a picture file (Simplified Chinese and English), lines separated by "\n",
// trailing white space removed.
std::expected<std::string, OcrFailure> recognise_text(const std::filesystem::path& image);

}  // namespace qv::platform
