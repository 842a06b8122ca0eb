#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/screen_rect.h"

namespace qv::platform {

// The text in a picture file (Simplified Chinese and English), lines separated by "\n",
// trailing white space removed.
// Fails with NoData (no language data for Chinese and English), NotDecodable (no picture)
// or TooLarge (more pixels than is sensible to recognise).
Outcome<std::string> recognise_text(const std::filesystem::path& image);

// One recognised word or line and where it is, in pixels of the picture.
struct TextBox {
    std::string text;
    ScreenRect rect;
};
struct TextLine {
    TextBox line;
    std::vector<TextBox> words;
};

// The lines of text in a picture with their words, top to bottom; with a region only what
// lies inside it (its rectangle in pixels of the picture). Fails as recognise_text does.
Outcome<std::vector<TextLine>> recognise_boxes(const std::filesystem::path& image, std::optional<ScreenRect> region);

}  // namespace qv::platform
