#pragma once
#include <optional>
#include <string>

#include "bridge/json.h"
#include "platform/screen_rect.h"

// Seeing the screen as text with places: recognised text with its boxes, a window's
// interactive elements, and clicks on a listed element. Every rectangle is in physical
// pixels of the virtual screen, the pixels the pointer moves in.
namespace qv::tools {

inline constexpr size_t kMaxElements = 200;
inline constexpr size_t kMaxTextLines = 400;
inline constexpr size_t kMaxWordsPerLine = 120;

// Recognises the text of a picture (or, with an empty path, of a fresh capture of the
// screen), optionally only inside `region` (screen pixels): { path, text, lines }.
Result screen_ocr_boxes(const std::string& path, std::optional<platform::ScreenRect> region);
// Lists the foreground window's (or the one titled like `window`) interactive elements,
// each with an id that stands until the next listing. A window that exposes no elements
// is read by text recognition instead; its text lines then stand for the elements.
Result screen_elements(const std::string& window);
// Clicks the centre of an element of the newest listing; answers what was clicked.
Result input_click_element(const std::string& id, bool double_click);

}  // namespace qv::tools
