/*
 * Forks a child that opens the store, writes a conversation and a message, patches the message and
 * kills itself with SIGKILL, so no destructor closes the database. The parent then reopens the
 * file and looks for the patched text, both by loading and by searching.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "history/store.h"
#include "testing/temp_dir.h"

namespace qv {
namespace {

// A program killed outright (kill -9) keeps every write it was told had landed.
TEST(HistoryCrash, WritesThatLandedSurviveKill9) {
    test::TempDir t;
    const auto file = t / history::kFileName;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto s = history::Store::open(file);
        bool ok = s && s->put_conversation(Json{{"id", "a"}, {"updatedAt", 1}}) &&
                  s->put_message("a", Json{{"id", "m1"}, {"text", "第一段"}}) &&
                  s->patch_message("a", "m1", Json{{"text", "第一段第二段"}});
        // _exit skips the exit handlers inherited from the parent; 3 means a write failed, 4 that
        // the signal didn't end the process.
        if (!ok) _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    auto s = history::Store::open(file);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->load("a").value()["messages"][0]["text"], "第一段第二段");
    EXPECT_EQ(s->search("第二段", 5).value().size(), 1u);
}

}  // namespace
}  // namespace qv
