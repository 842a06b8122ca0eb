#pragma once
#include <windows.h>

#include "bridge/json.h"

namespace qv {

// The system's open or save dialog for the Page, modal to `owner`; UI thread. Answers the
// chosen path(s), or null when cancelled or when the options cannot be read.
Json show_file_dialog(HWND owner, bool save, const Json& options);

}  // namespace qv
