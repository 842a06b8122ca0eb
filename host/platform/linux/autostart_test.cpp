#include "platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/env_var.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;

// The command the session would run, read as GLib's launcher reads it: the key file's string
// escapes, then field codes, then the shell's quoting.
std::vector<std::string> session_command(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    gchar* exec = nullptr;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
        exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    if (!exec) return {};
    std::string line = exec;
    g_free(exec);
    // A literal percent sign is written as %%.
    for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    gchar** argv = nullptr;
    std::vector<std::string> out;
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
        g_strfreev(argv);
    }
    return out;
}

TEST(Autostart, TheEntryRunsExactlyThisProgramAndReadsBackWhatTheSystemHolds) {
    TempDir config;
    EnvVar xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path entry = config / "autostart" / "com.quvera.desktop.desktop";
    ASSERT_EQ(autostart_enabled(), false);

    // Spaces, quotes, shell and field-code characters in the path must all survive.
    const fs::path program = config / "My Apps" / "quv\"era $HOME `x` \\ 100%" / "quvera";
    ASSERT_TRUE(set_autostart(true, program, {"--tray"}));
    EXPECT_EQ(autostart_enabled(), true);
    EXPECT_EQ(session_command(entry), (std::vector<std::string>{program.string(), "--tray"}));

    // Switched off by the desktop's own settings without removing the file.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(set_autostart(true, program, {"--tray"}));
        std::ofstream(entry, std::ios::app) << off << "\n";
        EXPECT_EQ(autostart_enabled(), false) << off;
    }

    ASSERT_TRUE(set_autostart(false, program, {}));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart_enabled(), false);
    EXPECT_TRUE(set_autostart(false, program, {}));  // already off
}

TEST(Autostart, AFolderThatCannotBeMadeIsAFailureNotASilentOff) {
    TempDir config;
    EnvVar xdg("XDG_CONFIG_HOME", config.path().string());
    std::ofstream(config / "autostart") << "a file where the folder belongs";
    auto done = set_autostart(true, "/usr/bin/quvera", {"--tray"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().fault, Fault::System);
}

}  // namespace
}  // namespace qv::platform
