/*
 * Lowercases UTF-8 text by Unicode rules through GLib, so "ÄB" becomes "äb".
 */
#include "platform/text.h"

#include <glib.h>

namespace qv::platform {

std::string to_lower(std::string_view utf8) {
    gchar* lowered = g_utf8_strdown(utf8.data(), gssize(utf8.size()));
    std::string out(lowered ? lowered : "");
    g_free(lowered);
    return out;
}

}  // namespace qv::platform
