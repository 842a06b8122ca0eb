#pragma once
#include <string>

#include "bridge/json.h"

namespace qv {
class App;
}

// The commands that look at and act on the desktop: screen, text recognition, pointer,
// keyboard and the window list.
namespace qv::tools {

inline constexpr size_t kMaxKeysBytes = 2000;

Result screen_capture();
Result screen_ocr(const std::string& path);
// Moves the pointer now; the press(es) follow on a worker, 60 ms apart, so the
// dispatching (UI) thread never sleeps.
Result input_click(App& app, int x, int y, bool double_click);
Result input_keys(const std::string& keys);
Result windows_list();
Result start_voice_typing();

}  // namespace qv::tools
