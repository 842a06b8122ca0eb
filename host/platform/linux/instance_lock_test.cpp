#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace qv::platform {
namespace {

using test::TempDir;

// Answers knocks on a thread, as the running program's main loop would.
struct Answerer {
    InstanceLock& lock;
    std::atomic<int> knocks{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit Answerer(InstanceLock& l) : lock(l) {
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{lock.listen_fd(), POLLIN, 0};
                if (poll(&p, 1, 20) == 1) knocks += lock.accept_knocks();
            }
        });
    }
    // The knocker is answered inside accept_knocks(), before the count is added.
    int finish() {
        stop = true;
        if (thread.joinable()) thread.join();
        return knocks;
    }
    ~Answerer() { finish(); }
};

TEST(InstanceLock, SecondLaunchKnocksOnTheFirstAndGetsNoLock) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "com.example.app");
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(*first, nullptr);
    Answerer answerer(**first);

    for (int i = 0; i < 2; ++i) {
        auto second = InstanceLock::acquire(dir.path(), "com.example.app");
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(*second, nullptr);
    }
    EXPECT_EQ(answerer.finish(), 2);

    // Another application name is not affected.
    auto other = InstanceLock::acquire(dir.path(), "com.example.other");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, nullptr);
}

TEST(InstanceLock, LockIsFreeAgainAfterTheFirstEnds) {
    TempDir dir;
    {
        auto first = InstanceLock::acquire(dir.path(), "app");
        ASSERT_TRUE(first.has_value() && *first);
    }
    auto again = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_NE(*again, nullptr);
}

TEST(InstanceLock, StaleSocketOfACrashedInstanceDoesNotBlockStart) {
    TempDir dir;
    std::ofstream(dir / "app.sock") << "left over";
    std::ofstream(dir / "app.lock") << "";
    auto lock = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(lock.has_value()) << lock.error();
    ASSERT_NE(*lock, nullptr);
    Answerer answerer(**lock);
    auto second = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(answerer.finish(), 1);
}

TEST(InstanceLock, HolderThatNeverAnswersIsAnErrorNotASilentExit) {
    TempDir dir;
    auto first = InstanceLock::acquire(dir.path(), "app");
    ASSERT_TRUE(first.has_value() && *first);
    // Nobody accepts: the knock is queued but never answered.
    auto second = InstanceLock::acquire(dir.path(), "app");
    EXPECT_FALSE(second.has_value());
}

}  // namespace
}  // namespace qv::platform
