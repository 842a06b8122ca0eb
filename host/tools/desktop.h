#pragma once
#include <string>

#include "bridge/json.h"

// The commands that look at and act on the desktop: screen, text recognition, pointer,
// keyboard and the window list.
namespace qv::tools {

inline constexpr size_t kMaxKeysBytes = 2000;

Result screen_capture();
Result screen_ocr(const std::string& path);
// Moves the pointer, then presses the left button once or twice, 60 ms apart. Answers
// once the system has taken every event, with the failure of any step. It waits, so it
// runs on a worker, never on the dispatching (UI) thread.
Result input_click(int x, int y, bool double_click);
Result input_keys(const std::string& keys);
Result windows_list();
Result start_voice_typing();

}  // namespace qv::tools
