#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "bridge/json.h"

namespace qv {

enum class DialogKind { Open, Save };

// Shows a native file dialog without blocking the UI thread. `done` gets the chosen path
// (a list with `multiple`), or null when cancelled. A dialog that cannot be shown
// answers null and says why through `log`.
void show_file_dialog(GtkWindow* parent, DialogKind kind, const Json& options, std::function<void(Json)> done,
                      std::function<void(const std::string&)> log);

// "png" -> "*.[pP][nN][gG]": GTK's patterns are case-sensitive, file extensions are not.
std::string extension_pattern(const std::string& extension);

}  // namespace qv
