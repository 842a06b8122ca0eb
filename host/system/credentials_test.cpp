// Runs against the session's real Secret Service (scripts/test.sh starts an unlocked
// gnome-keyring inside dbus-run-session).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <unistd.h>

#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"

namespace qv {
namespace {

class Credentials : public ::testing::Test {
protected:
    App app;
    CommandTable table;
    void SetUp() override { register_system_commands(table); }
    Result call(const char* name, Json args) { return (*table.find(name))(Args(std::move(args)), app); }
    // The process id keeps runs that share one keyring from reading or deleting each other's
    // entries.
    std::string key(const std::string& suffix) { return "test." + std::to_string(::getpid()) + "." + suffix; }
};

TEST_F(Credentials, SetGetDeleteRoundTrip) {
    // ASCII, multi-byte and long values are stored in turn under the same key, so each later round
    // also shows that a second set replaces the first.
    const std::string secrets[] = {"sk-live-123", "中文密钥 🙂", std::string(5000, 's'), ""};
    auto k = key("provider.openai.https://api.example.com/v1.gpt-4o");
    // An absent key is a successful null, which callers can tell apart from a store failure.
    EXPECT_EQ(call("credential_get", {{"key", k}}).value(), nullptr);
    for (const auto& secret : secrets) {
        ASSERT_EQ(call("credential_set", {{"key", k}, {"secret", secret}}).value(), nullptr);
        EXPECT_EQ(call("credential_get", {{"key", k}}).value(), secret);
    }
    ASSERT_EQ(call("credential_delete", {{"key", k}}).value(), nullptr);
    EXPECT_EQ(call("credential_get", {{"key", k}}).value(), nullptr);
    // Deleting a key that is already gone succeeds as well, so callers need not look it up first.
    EXPECT_EQ(call("credential_delete", {{"key", k}}).value(), nullptr);
}

// Key c is a prefix of a, and a is a prefix of b. A store that matched on prefixes would return a
// value for c or mix up the other two.
TEST_F(Credentials, KeysNeverCollide) {
    auto a = key("platform.token"), b = key("platform.token2"), c = key("platform");
    ASSERT_TRUE(call("credential_set", {{"key", a}, {"secret", "A"}}));
    ASSERT_TRUE(call("credential_set", {{"key", b}, {"secret", "B"}}));
    EXPECT_EQ(call("credential_get", {{"key", a}}).value(), "A");
    EXPECT_EQ(call("credential_get", {{"key", b}}).value(), "B");
    EXPECT_EQ(call("credential_get", {{"key", c}}).value(), nullptr);
    ASSERT_TRUE(call("credential_delete", {{"key", a}}));
    // Deleting a must leave its longer neighbour b in place.
    EXPECT_EQ(call("credential_get", {{"key", b}}).value(), "B");
    ASSERT_TRUE(call("credential_delete", {{"key", b}}));
}

// Each case runs in a fresh process, so libsecret has not yet met the real service.
void expect_no_service_message(const std::string& bus_address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    // The bus address is set before the first credential call, because a connection made earlier
    // would still lead to the real service.
    App app;
    CommandTable table;
    register_system_commands(table);
    auto got = (*table.find("credential_set"))(Args(Json{{"key", "k"}, {"secret", "s"}}), app);
    auto read = (*table.find("credential_get"))(Args(Json{{"key", "k"}}), app);
    // Only the opening words are compared, since the message goes on with a detail that depends on
    // the D-Bus error.
    bool ok = !got && !read && got.error().starts_with("无法访问系统密钥环") &&
              read.error().starts_with("无法访问系统密钥环");
    // The test framework shows the child's stderr when the exit code is wrong, so the actual
    // message appears in the failure.
    std::fprintf(stderr, "%s\n", got ? "stored" : got.error().c_str());
    std::exit(ok ? 0 : 1);
}

// A session bus of its own without any Secret Service on it, and none it could start.
void expect_no_service_on_a_bare_bus() {
    // mkstemp writes the final name over the X characters, so this must be a writable array.
    char config[] = "/tmp/qv-bus-XXXXXX";
    int fd = ::mkstemp(config);
    // No service directory is listed, so the bus has nothing to activate when asked for a name.
    // The policy lets clients own names and send freely, so a failure comes from the absent
    // service and not from a denial.
    const std::string xml =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    // Setup failures exit with 2 or 3, which tells them apart from 1, a wrong reply from the
    // credential command.
    if (fd < 0 || ::write(fd, xml.data(), xml.size()) != ssize_t(xml.size())) std::exit(2);
    ::close(fd);
    // The daemon's output goes to the pipe only, so it holds no test output open.
    FILE* daemon = ::popen(
        ("dbus-daemon --config-file=" + std::string(config) + " --fork --print-address=1 --print-pid=1 2>/dev/null")
            .c_str(),
        "r");
    // The daemon prints its address on one line and its process id on the next, so the reads must
    // keep this order.
    char address[512] = {}, pid[32] = {};
    if (!daemon || !std::fgets(address, sizeof address, daemon) || !std::fgets(pid, sizeof pid, daemon)) std::exit(3);
    ::pclose(daemon);
    ::unlink(config);
    std::string addr(address);
    // fgets keeps the newline, which would spoil the address. For "unix:path=/tmp/x\n" the last
    // kept index is 15, so erasing starts at 16. With no kept character, npos + 1 wraps to 0 and
    // clears the string.
    addr.erase(addr.find_last_not_of("\r\n") + 1);
    // atoi stops at the newline, so this line needs no trimming.
    pid_t daemon_pid = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
    App app;
    CommandTable table;
    register_system_commands(table);
    auto got = (*table.find("credential_set"))(Args(Json{{"key", "k"}, {"secret", "s"}}), app);
    ::kill(daemon_pid, SIGTERM);
    std::fprintf(stderr, "%s\n", got ? "stored" : got.error().c_str());
    // _Exit skips exit handlers and static destructors, which would otherwise run after the bus
    // has been told to stop.
    std::_Exit(!got && got.error().starts_with("无法访问系统密钥环") ? 0 : 1);
}

// A keyring of its own on a bus of its own, holding one credential, then locked: what a user
// whose login keyring was locked again (screen lock, a second session) meets.
void expect_locked_keyring_said_plainly() {
    // The home, data and runtime folders all move to this temporary one, so the daemon creates a
    // new keyring and the user's own stays untouched.
    char home[] = "/tmp/qv-keyring-XXXXXX";
    if (!::mkdtemp(home)) std::exit(2);
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home, 1);
    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    char address[512] = {}, pid[32] = {};
    if (!bus || !std::fgets(address, sizeof address, bus) || !std::fgets(pid, sizeof pid, bus)) std::exit(3);
    ::pclose(bus);
    std::string addr(address);
    addr.erase(addr.find_last_not_of("\r\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
    // The daemon reads the unlock password from its standard input. Closing the pipe ends that
    // input and waits for the command to return, so the keyring is ready before the first
    // credential call.
    FILE* keyring = ::popen("gnome-keyring-daemon --unlock --components=secrets 2>/dev/null", "w");
    if (!keyring) std::exit(4);
    std::fputs("pass", keyring);
    ::pclose(keyring);
    App app;
    CommandTable table;
    register_system_commands(table);
    auto call = [&](const char* name, Json args) { return (*table.find(name))(Args(std::move(args)), app); };
    // Storing and reading back first proves that the keyring works while unlocked. Otherwise the
    // later failures could come from a broken setup.
    bool stored = call("credential_set", {{"key", "k"}, {"secret", "s"}}).has_value();
    bool read_back = call("credential_get", {{"key", "k"}}) == Result(Json("s"));
    // Locked from outside, as the desktop does; locking needs no prompt, unlocking would.
    bool collections = std::system(
                           "gdbus call --session --dest org.freedesktop.secrets --object-path "
                           "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                           "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1") == 0;
    // Reads an entry known to exist, so a null answer here would wrongly tell the user that
    // nothing is stored.
    auto got = call("credential_get", {{"key", "k"}});
    // Uses a new key, so creating an entry is tested too and not just replacing one.
    auto set = call("credential_set", {{"key", "k2"}, {"secret", "s"}});
    std::fprintf(stderr, "stored %d read %d get %s set %s\n", stored, read_back,
                 got ? got->dump().c_str() : got.error().c_str(), set ? "ok" : set.error().c_str());
    ::kill(std::atoi(pid), SIGTERM);
    // The match is at the start of the message, so a prefix added in front of this text by
    // store_failed would fail the test.
    const std::string said = "系统密钥环已锁定";
    // The lock command's own status counts too: if locking failed, the test fails.
    std::_Exit(stored && read_back && collections && !got && got.error().starts_with(said) && !set &&
                       set.error().starts_with(said)
                   ? 0
                   : 1);
}

TEST(CredentialsLocked, ALockedKeyringIsSaidPlainlyAndNeverReadsAsNothingStored) {
    // Re-running the binary for the child matters here because D-Bus connections and the threads
    // serving them do not survive a plain fork in usable form.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expect_locked_keyring_said_plainly(), ::testing::ExitedWithCode(0), "");
}

TEST(CredentialsWithoutService, NoSessionBusFailsWithAClearMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing listens at this path, so connecting fails at once, before there is a bus to ask for
    // a service.
    EXPECT_EXIT(expect_no_service_message("unix:path=/nonexistent/qv-bus"), ::testing::ExitedWithCode(0), "");
}

TEST(CredentialsWithoutService, BusWithoutSecretServiceFailsWithAClearMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expect_no_service_on_a_bare_bus(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
