/*
 * Reads the desktop's proxy for HTTPS and returns it in the form "https=host:port", or nothing.
 * Proxy variables in the environment come first: if one of them is set, the desktop settings are
 * not asked at all.
 */
#include "platform/proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace qv::platform {
namespace {

// A variable that exists but is empty counts as not set.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};

// GNOME keeps the desktop proxy in GSettings; other desktops export the variables.
std::optional<std::string> gnome_proxy() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // g_settings_new ends the whole program when a schema is not installed, so its presence is
    // checked before any settings object is made.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy.https", TRUE);
    if (!schema) return std::nullopt;
    g_settings_schema_unref(schema);

    std::unique_ptr<GSettings, GObjectUnref> root(g_settings_new("org.gnome.system.proxy"));
    gchar* mode = g_settings_get_string(root.get(), "mode");
    bool manual = mode && std::string(mode) == "manual";
    g_free(mode);
    if (!manual) return std::nullopt;

    std::unique_ptr<GSettings, GObjectUnref> https(g_settings_new("org.gnome.system.proxy.https"));
    gchar* host = g_settings_get_string(https.get(), "host");
    int port = g_settings_get_int(https.get(), "port");
    std::string h = host ? host : "";
    g_free(host);
    // Manual mode can be on with no HTTPS host filled in; that counts as no proxy.
    if (h.empty() || port <= 0) return std::nullopt;
    return "https=" + h + ":" + std::to_string(port);
}

}  // namespace

std::optional<std::string> system_proxy_server() {
    if (env_set("HTTPS_PROXY") || env_set("https_proxy") || env_set("HTTP_PROXY") || env_set("http_proxy"))
        return std::nullopt;
    return gnome_proxy();
}

}  // namespace qv::platform
