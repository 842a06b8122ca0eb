#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/gtk_thread.h"

namespace qv::platform {
namespace {

// Long enough for a slow selection owner, short enough that a dead one does not hang
// the command.
constexpr std::chrono::milliseconds kClipboardWait{3000};

}  // namespace

Outcome<std::string> clipboard_text() {
    if (gtk::on_ui_thread()) return fail(Fault::Refused, "gtk_clipboard_request_contents");  // it would wait on itself
    // Asked without waiting on the GTK thread: the answers arrive as callbacks while its loop
    // goes on with everything else, and this worker waits for them.
    using Answer = gtk::Pending<std::optional<std::string>>;
    auto answer = std::make_shared<Answer>();
    auto outcome = gtk::run(
        [answer] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The UTF-8 target as stored: GTK's text getter would turn CRLF into LF.
            gtk_clipboard_request_contents(
                clipboard, gdk_atom_intern_static_string("UTF8_STRING"),
                +[](GtkClipboard* clipboard, GtkSelectionData* data, gpointer user) {
                    std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(user));
                    if (data && gtk_selection_data_get_length(data) >= 0) {
                        auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
                        std::string raw(bytes, size_t(gtk_selection_data_get_length(data)));
                        (*answer)->set(raw.substr(0, raw.find('\0')));
                        return;
                    }
                    // Other text targets, converted by GTK.
                    gtk_clipboard_request_text(
                        clipboard,
                        +[](GtkClipboard*, const gchar* text, gpointer user) {
                            std::unique_ptr<std::shared_ptr<Answer>> answer(
                                static_cast<std::shared_ptr<Answer>*>(user));
                            (*answer)->set(text ? std::optional<std::string>(text) : std::nullopt);
                        },
                        answer.release());
                },
                new std::shared_ptr<Answer>(answer));
        },
        kClipboardWait);
    if (outcome == gtk::Outcome::NoDisplay) return fail(Fault::NoDisplay, "gtk_init");
    if (outcome != gtk::Outcome::Done) return fail(Fault::TimedOut, "gtk_clipboard_request_contents");
    auto text = answer->wait(kClipboardWait);
    if (!text) return fail(Fault::TimedOut, "gtk_clipboard_request_contents");
    if (!*text) return fail(Fault::Empty, "gtk_clipboard_request_text");
    return std::move(**text);
}

Outcome<> set_clipboard_text(const std::string& text) {
    if (text.size() > size_t(G_MAXINT)) return fail(Fault::TooLarge, "gtk_clipboard_set_text");
    auto copy = std::make_shared<std::string>(text);
    auto outcome = gtk::run(
        [copy] {
            // The process owns the selection from now on and serves it from the GTK loop.
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy->data(), gint(copy->size()));
        },
        kClipboardWait);
    if (outcome == gtk::Outcome::NoDisplay) return fail(Fault::NoDisplay, "gtk_init");
    if (outcome != gtk::Outcome::Done) return fail(Fault::TimedOut, "gtk_clipboard_set_text");
    return {};
}

}  // namespace qv::platform
