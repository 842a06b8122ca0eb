/*
 * Makes an event and a TCP socket inheritable, then checks that keep_from_children clears the flag
 * on each.
 */
#include "platform/descriptors.h"

#include <winsock2.h>
#include <gtest/gtest.h>
#include <windows.h>

namespace qv::platform {
namespace {

bool inherited(HANDLE h) {
    DWORD flags = 0;
    // If the query failed, flags would stay 0 and read as not inherited, so the failure is
    // reported here.
    EXPECT_TRUE(::GetHandleInformation(h, &flags));
    return flags & HANDLE_FLAG_INHERIT;
}

TEST(KeepFromChildren, ClearsInheritanceOfHandlesAndSockets) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    // Without this, the check after the call could pass on a handle that was never inheritable.
    ASSERT_TRUE(inherited(event));
    keep_from_children(reinterpret_cast<std::intptr_t>(event));
    EXPECT_FALSE(inherited(event));
    ::CloseHandle(event);

    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // Sockets start out inheritable; a listening port must not stay open in a child.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ASSERT_TRUE(inherited(reinterpret_cast<HANDLE>(s)));
    keep_from_children(std::intptr_t(s));
    EXPECT_FALSE(inherited(reinterpret_cast<HANDLE>(s)));
    ::closesocket(s);
    ::WSACleanup();
}

}  // namespace
}  // namespace qv::platform
