/*
 * Draws the icon into a PNG on disk and shows it through an app indicator with a GTK menu. The
 * constructor works in a fixed order: picture, indicator, menu, signal handler and last the active
 * status. After that, menu items run the callbacks held in m_actions, and connection changes
 * update m_available, which window.cpp uses as its condition for staying resident.
 */
#include "webview/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <system_error>

namespace qv {
namespace {

// Serves as both the PNG's file stem and the icon name given to the indicator, so the two cannot
// drift apart.
constexpr const char* kIconName = "quvera-tray";
constexpr int kIconSize = 64;

// The icon is drawn rather than shipped: one picture at the size trays ask for, in the
// Page's accent colour, with no file to install beside the program.
bool write_icon(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
    cairo_t* cr = cairo_create(surface);
    const double r = 14, s = kIconSize;
    cairo_new_sub_path(cr);
    // Each arc starts where a straight edge from the last one ends: this one, centred on (50, 14),
    // runs from (50, 0) to (64, 14).
    cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0x4a / 255.0, 0x72 / 255.0, 0xf5 / 255.0);
    cairo_fill(cr);
    // A "Q": a ring and its tail.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 7);
    // Centre (32, 30), radius 16 and line width 7 give a ring between radii 12.5 and 19.5.
    cairo_arc(cr, s / 2, s / 2 - 2, 16, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, s / 2 + 6, s / 2 + 8);
    cairo_line_to(cr, s / 2 + 16, s / 2 + 18);
    cairo_stroke(cr);
    cairo_destroy(cr);
    const auto file = dir / (std::string(kIconName) + ".png");
    // Cairo keeps earlier drawing errors in its objects, so this one status also covers a surface
    // that could not be created.
    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

Tray::Tray(Actions actions, const std::filesystem::path& icon_dir) : m_actions(std::move(actions)) {
    const bool icon = write_icon(icon_dir);
    m_indicator = app_indicator_new("com.quvera.desktop", icon ? kIconName : "application-x-executable",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (icon) app_indicator_set_icon_theme_path(m_indicator, icon_dir.c_str());
    app_indicator_set_title(m_indicator, "Quvera");

    m_menu = gtk_menu_new();
    g_object_ref_sink(m_menu);
    // The item keeps a pointer into m_actions, so that member must stay in place while the menu
    // exists.
    add_item("打开 Quvera", &m_actions.open);
    add_item("新任务", &m_actions.new_task);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
    m_remote = add_item("手机远程：未连接", nullptr);
    gtk_widget_set_sensitive(m_remote, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
    add_item("退出", &m_actions.quit);
    gtk_widget_show_all(m_menu);
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));

    // Connected before the status turns active, so the first connection is not missed.
    g_signal_connect(m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), this);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
    // Disconnected first, so that going passive cannot call back into a half-destroyed Tray.
    g_signal_handlers_disconnect_by_data(m_indicator, this);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
}

GtkWidget* Tray::add_item(const char* label, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    if (action)
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* a = static_cast<std::function<void()>*>(data);
                             if (*a) (*a)();
                         }),
                         action);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
    return item;
}

void Tray::set_remote_state(const std::string& text) { gtk_menu_item_set_label(GTK_MENU_ITEM(m_remote), text.c_str()); }

void Tray::on_connection(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // m_available starts false, so a first report of no connection calls nothing; the timer in
    // window.cpp covers that case.
    if (bool(connected) == self->m_available) return;
    self->m_available = connected;
    if (self->m_actions.availability) self->m_actions.availability(self->m_available);
}

}  // namespace qv
