// The program itself: the URL line, operator commands on standard input, clean stop.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "cloud_fixture.h"

namespace qvc::test {
namespace {

// The caller has to reap pid with waitpid() and close out, the read end of the child's standard
// output. pid stays -1 if no pipe could be made.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(QV_CLOUD_BINARY)};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QV_CLOUD_BINARY, argv.data());
        // Reached only if execv() failed. _exit() skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this write end, fgets() would never see end of file from a child that
    // died early.
    close(fds[1]);
    return {pid, fdopen(fds[0], "r")};
}

// The command goes through a shell, so redirections work, but arguments are not quoted and must
// contain no spaces.
int run_with_stdin(const std::string& cmd, const std::string& input) {
    FILE* p = popen(cmd.c_str(), "w");
    fputs(input.c_str(), p);
    return WEXITSTATUS(pclose(p));
}

TEST(Program, ServesAfterPrintingItsUrlAndAcceptsOperatorAccounts) {
    TempDir dir;
    std::string data = dir.path.string();
    std::string bin = QV_CLOUD_BINARY;
    EXPECT_EQ(run_with_stdin(bin + " user add ann@example.com Ann --points 7 --data " + data + " >/dev/null",
                             "correct horse\n"),
              0);
    EXPECT_NE(run_with_stdin(bin + " user add ann@example.com Ann --data " + data + " 2>/dev/null", "correct horse\n"),
              0);
    EXPECT_NE(run_with_stdin(bin + " user add bob@example.com Bob --data " + data + " 2>/dev/null", "short\n"), 0);

    Child child = spawn({"--port", "0", "--data", data});
    ASSERT_GT(child.pid, 0);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
    std::string url(line);
    ASSERT_TRUE(url.starts_with("QUVERA_CLOUD_URL=http://127.0.0.1:")) << url;
    // The last colon precedes the port, and stoi() stops at the first character that is not a
    // digit.
    int port = std::stoi(url.substr(url.rfind(':') + 1));

    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/api/auth/login", R"({"email":"ann@example.com","pwd":"correct horse"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r->body)["points"], 7);

    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    // Closed after the wait, so the child never writes to a pipe without a reader.
    fclose(child.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qvc::test
