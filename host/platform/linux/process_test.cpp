#include "platform/process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {
namespace {

TEST(Spawn, TheChildGetsOnlyTheThreeStandardStreams) {
    // A listening socket without close-on-exec, as a library may leave one: a child that
    // kept it would hold the port after the Host ended, and the next start would fail
    // with "Address already in use".
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    auto listed = run_captured({.program = "/bin/sh", .args = {"-c", "ls /proc/$$/fd"}}, 4096);
    ::close(listener);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->out, "0\n1\n2\n");
}

}  // namespace
}  // namespace qv::platform
