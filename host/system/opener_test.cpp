// The desktop's opener is outside the Host: a stand-in xdg-open on PATH records what it
// was given, and a stand-in file manager on the session bus records what it was asked
// to show.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "system/desktop.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, a recording xdg-open and a log. Opening something makes the
// script write the log, and opened() collects and removes it.
class Opener : public ::testing::Test {
protected:
    test::TempDir temp;
    // Initialised from temp, so it must stay declared after it.
    const fs::path dir = temp.path();
    fs::path log;
    std::string old_path;

    void SetUp() override {
        fs::create_directory(dir / "bin");
        log = dir / "opened";
        // Writes the argument count and then one argument per line, so a single URL gives "1" and
        // the URL. The log is written under another name and moved into place, so a polling test
        // does not read it half finished.
        std::ofstream(dir / "bin" / "xdg-open")
            << "#!/bin/sh\n"
               "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$QV_OPEN_LOG.part\"\n"
               "mv \"$QV_OPEN_LOG.part\" \"$QV_OPEN_LOG\"\n";
        // Without the execute permission the PATH search would pass over this script and could
        // find the real opener.
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        // The old value is kept for TearDown and also follows our folder in PATH, because the
        // script still needs mv.
        old_path = std::getenv("PATH");
        ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
        ::setenv("QV_OPEN_LOG", log.c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    // The arguments the opener got, or nothing when it did not run within `wait`.
    std::vector<std::string> opened(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // wait.
        auto until = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(log) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        // If the log did not appear in time, the stream fails to open and the result is an empty
        // list.
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Removing the log readies the next call; otherwise a second open in the same test would
        // read the first one's arguments.
        fs::remove(log);
        return lines;
    }
};

TEST_F(Opener, OnlyWebAddressesOpenAndExactlyAsGiven) {
    // The list includes an upper-case scheme and a leading space, since the prefix check must
    // refuse these near misses as well as other schemes.
    for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "HTTPS://EXAMPLE.COM", " https://a.b",
                            "javascript:alert(1)", "", "ftp://x"}) {
        auto r = open_in_browser_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), kOnlyHttp);
    }
    // Refused addresses must not start the opener either, so this gives a wrongly started one time
    // to write its log.
    EXPECT_TRUE(opened(std::chrono::milliseconds(300)).empty());

    // These characters would split or run as commands if the URL went through a shell. A count of
    // 1 and the same text show that it arrived as one untouched argument.
    const std::string tricky = "https://example.com/s?q=a&b=c;echo $(id)|x'\"";
    ASSERT_TRUE(open_in_browser_url(tricky));
    EXPECT_EQ(opened(), (std::vector<std::string>{"1", tricky}));
    ASSERT_TRUE(open_in_browser_url("http://localhost:8080/"));
    EXPECT_EQ(opened(), (std::vector<std::string>{"1", "http://localhost:8080/"}));
}

TEST_F(Opener, MissingOpenerIsASystemError) {
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    // PATH holds only a folder that does not exist, so the search ends with the system's error 2.
    EXPECT_EQ(open_in_browser_url("https://a.b/").error(), "No such file or directory (os error 2)");
}

TEST_F(Opener, RevealOfAMissingPathNamesItsAbsolutePath) {
    auto r = reveal("no/such/file.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "路径不存在：" + (fs::current_path() / "no/such/file.txt").string());
    // A path that is already absolute is reported as given, without the current folder in front.
    EXPECT_EQ(reveal((dir / "gone").string()).error(), "路径不存在：" + (dir / "gone").string());
}

TEST_F(Opener, RevealWithoutAFileManagerOpensTheFolder) {
    std::ofstream(dir / "shown.txt") << "x";
    ASSERT_TRUE(reveal((dir / "shown.txt").string()));
    // With no file manager answering on the bus, the opener gets the containing folder and not the
    // file itself.
    EXPECT_EQ(opened(), (std::vector<std::string>{"1", dir.string()}));
}

TEST_F(Opener, TheOpenerGetsNoneOfTheHostsDescriptors) {
    // A listening socket without close-on-exec, as a library may leave one, at a number
    // clear of the descriptors the shell opens for itself. A browser started through the
    // opener may run for days; holding the socket it would keep the Host's port.
    int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);
    // F_DUPFD takes the lowest free number from 100 up, and the copy has close-on-exec cleared, so
    // it would pass to a child unless the Host closes it.
    int listener = ::fcntl(socket_fd, F_DUPFD, 100);
    ::close(socket_fd);
    // The zeroed port lets the system choose a free one, so the test does not clash with a running
    // server.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Replaces the script's text but keeps its execute permission from SetUp. The shell looks for
    // the listener's number among its own descriptors and logs "kept" or "closed".
    std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\n"
                                               "if [ -e /proc/$$/fd/"
                                            << listener
                                            << " ]; then r=kept; else r=closed; fi\n"
                                               "echo $r > \"$QV_OPEN_LOG.part\"\n"
                                               "mv \"$QV_OPEN_LOG.part\" \"$QV_OPEN_LOG\"\n";
    auto started = open_in_browser_url("https://example.com/");
    // The log is awaited while the listener is still open here, and the checks come after it is
    // closed, so a failed check does not leave the descriptor behind.
    auto got = opened();
    ::close(listener);
    ASSERT_TRUE(started);
    EXPECT_EQ(got, (std::vector<std::string>{"closed"}));
}

// A file manager on the session bus that records ShowItems calls.
class FakeFileManager {
public:
    // The order matters: the object is registered before the bus name is requested, so a caller
    // that finds the name also finds the object. The thread that serves calls starts last.
    FakeFileManager() {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A private connection, not the process's shared one, so the Host's call travels over the
        // bus as it would to another program. Both flags are needed to log in and be given a name
        // on the bus.
        m_bus =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        g_free(address);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* call, gpointer self) {
                if (g_strcmp0(method, "ShowItems") == 0) {
                    GVariantIter* iter = nullptr;
                    const gchar* startup = nullptr;
                    const gchar* uri = nullptr;
                    // The array comes back as an iterator that must be freed, while "&s" borrows
                    // the string from params and must not be.
                    g_variant_get(params, "(as&s)", &iter, &startup);
                    // Calls arrive on m_thread while the test reads the list from its own thread.
                    std::lock_guard guard(static_cast<FakeFileManager*>(self)->m_lock);
                    while (g_variant_iter_loop(iter, "&s", &uri))
                        static_cast<FakeFileManager*>(self)->m_uris.push_back(uri);
                    g_variant_iter_free(iter);
                }
                // Replies even to an unexpected method, since a caller without an answer would
                // wait until its timeout.
                g_dbus_method_invocation_return_value(call, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration. Without this push they would go to the global context, which m_thread does
        // not run.
        g_main_context_push_thread_default(m_context);
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_main_context_pop_thread_default(m_context);
        // The registration holds its own reference to the interface description, so the parsed
        // node can go.
        g_dbus_node_info_unref(node);
        GVariant* reply =
            g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~FakeFileManager() {
        // The loop ends and the thread is joined before the connection and context are released,
        // so no handler runs on freed members.
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    // Returns a copy as soon as one address has arrived, or whatever is there when the time is up,
    // possibly nothing. The lock is dropped between polls so the handler can add to the list.
    std::vector<std::string> uris(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            {
                std::lock_guard guard(m_lock);
                if (!m_uris.empty() || std::chrono::steady_clock::now() >= until) return m_uris;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    GDBusConnection* m_bus;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_uris;
};

TEST_F(Opener, RevealAsksTheFileManagerToSelectTheFile) {
    FakeFileManager manager;
    // The name has a space and a "#", which must become %20 and %23; a bare "#" would cut the file
    // name off as a URL fragment.
    std::ofstream(dir / "a b#1.txt") << "x";
    ASSERT_TRUE(reveal((dir / "a b#1.txt").string()));
    EXPECT_EQ(manager.uris(std::chrono::seconds(5)),
              (std::vector<std::string>{"file://" + dir.string() + "/a%20b%231.txt"}));
    // The file manager answered, so the fallback that opens the folder must not run as well.
    EXPECT_TRUE(opened(std::chrono::milliseconds(200)).empty());
}

}  // namespace
}  // namespace qv
