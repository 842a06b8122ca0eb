#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/windows/wide.h"
#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// Holds the folder to lock; its mere presence turns a start of this executable into the child.
constexpr wchar_t kChildVar[] = L"QV_INSTANCE_LOCK_CHILD";

// Started again by the cross-process test as the later launch: it tries the lock in the
// folder it was given and leaves with 0 (knocked and answered), 1 (got the lock) or 2
// (an error), before any test runs.
const int kChildMode = [] {
    // Runs during static initialization, before main. In a normal test run the variable is absent
    // and the initializer does nothing more.
    auto dir = win::env_var(kChildVar);
    if (!dir) return 0;
    auto lock = InstanceLock::acquire(std::filesystem::path(*dir), "com.example.app");
    ::ExitProcess(!lock ? 2 : *lock ? 1 : 0);
    return 0;
}();

// Polls every 10 ms for up to 5 s. The match is exact, so a counter that has already gone past the
// expected value fails. The last comparison catches a change made during the final sleep.
bool wait_for(const std::atomic<int>& value, int expected) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
        if (value == expected) return true;
    return value == expected;
}

TEST(InstanceLock, SecondLaunchKnocksOnTheFirstAndGetsNoLock) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "com.example.app");
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(*first, nullptr);
    std::atomic<int> knocks{0};
    (*first)->on_knock([&] { ++knocks; });

    for (int i = 0; i < 2; ++i) {
        auto second = InstanceLock::acquire(dir.path(), "com.example.app");
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(*second, nullptr);
    }
    EXPECT_TRUE(wait_for(knocks, 2)) << knocks;

    // Launches at the same moment each get their own answer.
    std::vector<std::future<bool>> launches;
    for (int i = 0; i < 3; ++i)
        launches.push_back(std::async(std::launch::async, [&] {
            auto other = InstanceLock::acquire(dir.path(), "com.example.app");
            return other.has_value() && *other == nullptr;
        }));
    for (auto& l : launches) EXPECT_TRUE(l.get());
    EXPECT_TRUE(wait_for(knocks, 5)) << knocks;

    // Another application name, or another folder, is another lock.
    TempDir elsewhere;
    for (const auto& [where, name] :
         {std::pair{dir.path(), "com.example.other"}, std::pair{elsewhere.path(), "com.example.app"}}) {
        auto other = InstanceLock::acquire(where, name);
        ASSERT_TRUE(other.has_value()) << other.error();
        EXPECT_NE(*other, nullptr) << name;
    }
}

TEST(InstanceLock, SecondLaunchInAnotherProcessIsAnswered) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "com.example.app");
    ASSERT_TRUE(first.has_value() && *first);
    std::atomic<int> knocks{0};
    (*first)->on_knock([&] { ++knocks; });

    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ::SetEnvironmentVariableW(kChildVar, dir.path().c_str());
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // Quoted so that a path with spaces stays one argument, and kept in a wstring because
    // CreateProcessW may write into the buffer.
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    // The child copies the environment as it is created, so the variable need only be set around
    // this call. Left set, it would turn later starts of this executable into children too.
    bool started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(kChildVar, nullptr);
    ASSERT_TRUE(started) << ::GetLastError();
    win::Handle process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    // 99 is none of the child's own codes, so it shows up if the exit code could not be read.
    DWORD code = 99;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << "1: the child got the lock too, 2: it had an error";
    EXPECT_TRUE(wait_for(knocks, 1)) << knocks;
}

TEST(InstanceLock, KnockWaitingWhileTheFirstStartsIsAnsweredOnceItListens) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(first.has_value() && *first);
    // Needs its own thread: this acquire waits for an answer, which can only come once the handler
    // below is registered.
    auto second = std::async(std::launch::async, [&] { return InstanceLock::acquire(dir.path(), "app"); });
    std::this_thread::sleep_for(300ms);
    std::atomic<int> knocks{0};
    (*first)->on_knock([&] { ++knocks; });
    auto got = second.get();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, nullptr);
    EXPECT_TRUE(wait_for(knocks, 1));
}

TEST(InstanceLock, LockIsFreeAgainAfterTheFirstEnds) {
    TempDir dir;
    {
        // The inner scope destroys the holder, handler included, before the next acquire.
        auto first = InstanceLock::acquire(dir.path(), "app");
        ASSERT_TRUE(first.has_value() && *first);
        (*first)->on_knock([] {});
    }
    auto again = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_NE(*again, nullptr);
}

TEST(InstanceLock, HolderThatNeverAnswersIsAnErrorNotASilentExit) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(first.has_value() && *first);
    // No handler: the knock is made but never answered.
    auto started = std::chrono::steady_clock::now();
    // Called on the test's own thread, so it must give up by itself; the 6 s bound below keeps
    // that wait short.
    auto second = InstanceLock::acquire(dir.path(), "app");
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("does not answer"), std::string::npos) << second.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

}  // namespace
}  // namespace qv::platform
