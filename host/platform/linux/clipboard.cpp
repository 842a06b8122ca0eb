#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include "platform/linux/gtk_thread.h"

namespace qv::platform {
namespace {

// Long enough for a slow selection owner, short enough that a dead one does not hang
// the command.
constexpr std::chrono::milliseconds kClipboardWait{3000};

}  // namespace

std::expected<std::string, ClipboardError> clipboard_text() {
    auto text = std::make_shared<std::optional<std::string>>();
    auto outcome = gtk::run(
        [text] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The UTF-8 target as stored: GTK's text getter would turn CRLF into LF.
            // Each wait runs a nested loop of the GTK thread until the owner answers.
            GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"));
            if (data && gtk_selection_data_get_length(data) >= 0) {
                auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
                std::string raw(bytes, size_t(gtk_selection_data_get_length(data)));
                *text = raw.substr(0, raw.find('\0'));
            } else if (gchar* got = gtk_clipboard_wait_for_text(clipboard)) {
                *text = std::string(got);  // other text targets, converted by GTK
                g_free(got);
            }
            if (data) gtk_selection_data_free(data);
        },
        kClipboardWait);
    if (outcome != gtk::Outcome::Done) return std::unexpected(ClipboardError::Inaccessible);
    if (!*text) return std::unexpected(ClipboardError::NoText);
    return std::move(**text);
}

std::expected<void, ClipboardError> set_clipboard_text(const std::string& text) {
    if (text.size() > size_t(G_MAXINT)) return std::unexpected(ClipboardError::WriteFailed);
    auto copy = std::make_shared<std::string>(text);
    auto outcome = gtk::run(
        [copy] {
            // The process owns the selection from now on and serves it from the GTK loop.
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy->data(), gint(copy->size()));
        },
        kClipboardWait);
    if (outcome != gtk::Outcome::Done) return std::unexpected(ClipboardError::Inaccessible);
    return {};
}

}  // namespace qv::platform
