#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "webview/tray_common.h"

typedef struct _AppIndicator AppIndicator;

namespace qv {

// The icon in the desktop's tray (a StatusNotifierItem) with the program's menu. The desktop
// may have no tray at all: the icon is then never taken, available() stays false, and the
// window must not hide into a place the user cannot reach.
class Tray {
public:
    using Actions = TrayActions;

    // `icon_dir`: a folder of this user's where the icon's picture is written.
    Tray(Actions actions, const std::filesystem::path& icon_dir);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    bool available() const { return m_available; }
    // The phone-remote line of the menu.
    void set_remote_state(const std::string& text);

private:
    static void on_connection(AppIndicator*, gboolean connected, gpointer self);
    GtkWidget* add_item(const char* label, std::function<void()>* action);

    Actions m_actions;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    GtkWidget* m_remote = nullptr;
    bool m_available = false;
};

}  // namespace qv
