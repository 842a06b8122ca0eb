#include "platform/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/program.h"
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
    // The launcher refuses an entry whose program it cannot find before it reads anything else.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return {"(refused by GLib)"};
    g_object_unref(info);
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

void make_program(const fs::path& program) {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
}

// The command with its program as the file it leads to (the entry may name a link to it).
std::vector<std::string> runs(std::vector<std::string> command) {
    std::error_code ec;
    if (!command.empty() && fs::is_symlink(command[0], ec)) command[0] = fs::read_symlink(command[0], ec).string();
    return command;
}

TEST(Autostart, TheEntryRunsExactlyThisProgramAndReadsBackWhatTheSystemHolds) {
    TempDir config;
    EnvVar xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path entry = config / "autostart" / "com.quvera.desktop.desktop";
    ASSERT_EQ(autostart_enabled(), false);

    // Spaces, quotes, shell and field-code characters in the path must all survive.
    const fs::path program = config / "My Apps" / "quv\"era $HOME `x` \\ 100%" / "quvera";
    make_program(program);
    ASSERT_TRUE(set_autostart(true, program, {"--tray"}));
    EXPECT_EQ(autostart_enabled(), true);
    EXPECT_EQ(runs(session_command(entry)), (std::vector<std::string>{program.string(), "--tray"}));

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

// Folders GLib's launcher cannot take in an Exec line; a switch that reads on while the
// session could start nothing.
TEST(Autostart, EveryProgramPathIsOneTheSessionCanStartAndTheSwitchSaysWhetherItCan) {
    TempDir config;
    EnvVar xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path entry = config / "autostart" / "com.quvera.desktop.desktop";
    for (std::string folder : std::vector<std::string>{"plain", "100%", "50%d %u", "latin1-\xE9t\xE9", "空 格"}) {
        const fs::path program = config / folder / "quvera";
        make_program(program);
        ASSERT_TRUE(set_autostart(true, program, {"--tray"})) << folder;
        EXPECT_EQ(runs(session_command(entry)), (std::vector<std::string>{program.string(), "--tray"})) << folder;
        EXPECT_EQ(autostart_enabled(), true) << folder;
        // The program gone (the folder renamed, the program removed): the session starts nothing.
        fs::remove(program);
        EXPECT_EQ(autostart_enabled(), false) << folder;
    }
}

TEST(Autostart, AProgramReplacedWhileRunningIsNamedByItsPlace) {
    TempDir dir;
    const fs::path program = dir / "quvera";
    make_program(program);
    EXPECT_EQ(live_program_path(program.string() + " (deleted)"), program);
    EXPECT_EQ(live_program_path(program.string()), program);
    // Nothing there again: the name stays what the system said.
    EXPECT_EQ(live_program_path((dir / "gone").string() + " (deleted)"), (dir / "gone").string() + " (deleted)");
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
