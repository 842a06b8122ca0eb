#include "platform/opener.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace qv::platform {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// Starts `program` with exactly the given arguments and reaps it in the background.
Outcome<> start_detached(const char* program, const std::string& argument) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's chatter must not land in the Host's own output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of the Host: a browser started here may run for days, and an inherited
    // listening socket would keep the Host's port from its next start.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a signal meant for the Host's group leaves the browser alone.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, program, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return fail("posix_spawn", err);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// Whether a file manager on the session bus runs, or can be started, to show items.
bool file_manager_available(GDBusConnection* bus) {
    auto ask = [bus](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    bool found = false;
    if (GVariant* owner = ask("NameHasOwner", g_variant_new("(s)", kFileManager))) {
        gboolean has = FALSE;
        g_variant_get(owner, "(b)", &has);
        found = has;
        g_variant_unref(owner);
    }
    if (found) return true;
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name))
            if (g_strcmp0(name, kFileManager) == 0) found = true;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return found;
}

}  // namespace

Outcome<> open_url(const std::string& url) { return start_detached("xdg-open", url); }

Outcome<> reveal_in_file_manager(const std::filesystem::path& path) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus && file_manager_available(bus)) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) {
            const gchar* items[] = {uri, nullptr};
            // No reply wanted: starting the file manager may take seconds, and the
            // command does not wait for it.
            g_dbus_connection_call(bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                                   g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_free(uri);
            g_object_unref(bus);
            return {};
        }
    }
    if (bus) g_object_unref(bus);
    auto folder = path.has_relative_path() ? path.parent_path() : path;
    return start_detached("xdg-open", folder.string());
}

}  // namespace qv::platform
