// Command-line parsing: serving options and operator commands.
#include <gtest/gtest.h>

#include "options.h"

namespace qvc {
namespace {

TEST(CommandLine, ServeOptionsAndDefaults) {
    auto inv = parse_command_line(
        {"--port", "0", "--data", "/tmp/x", "--upstream", "https://api.example/v1", "--upstream-key-env", "UP_KEY"});
    ASSERT_TRUE(inv) << inv.error();
    auto& s = std::get<ServeOptions>(inv->command);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.data_dir, "/tmp/x");
    EXPECT_EQ(s.upstream_url, "https://api.example/v1");
    EXPECT_EQ(s.upstream_key_env, "UP_KEY");
    auto plain = parse_command_line({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::get<ServeOptions>(plain->command).port, 32120);
    EXPECT_TRUE(std::get<ServeOptions>(plain->command).trusted_proxies.empty());

    auto proxied = parse_command_line(
        {"--trusted-proxy", "10.0.0.2", "--trusted-proxy", "::1", "--max-relay-sessions-per-client", "3"});
    ASSERT_TRUE(proxied) << proxied.error();
    auto& p = std::get<ServeOptions>(proxied->command);
    EXPECT_EQ(p.trusted_proxies, (std::vector<std::string>{"10.0.0.2", "::1"}));
    EXPECT_EQ(p.max_relay_sessions_per_client, 3);
}

TEST(CommandLine, DatabaseOptions) {
    auto inv = parse_command_line({"--database", "postgresql://cloud@db.example:5432/cloud", "--database-password-env",
                                   "QV_DB_PASSWORD", "--max-connections-per-client", "32"});
    ASSERT_TRUE(inv) << inv.error();
    auto& s = std::get<ServeOptions>(inv->command);
    EXPECT_EQ(s.database.url, "postgresql://cloud@db.example:5432/cloud");
    EXPECT_EQ(s.database.password_env, "QV_DB_PASSWORD");
    EXPECT_EQ(s.max_connections_per_client, 32);
    auto migrate = parse_command_line({"migrate", "--database", "postgresql:///cloud?host=/run/postgresql",
                                       "--database-password-file", "/etc/quvera/db-password"});
    ASSERT_TRUE(migrate) << migrate.error();
    EXPECT_TRUE(std::holds_alternative<Migrate>(migrate->command));
    EXPECT_EQ(migrate->database.password_file, "/etc/quvera/db-password");
}

TEST(CommandLine, OperatorCommands) {
    auto add = parse_command_line({"user", "add", "a@b.c", "Ann", "--points", "500", "--data", "d"});
    ASSERT_TRUE(add) << add.error();
    EXPECT_EQ(std::get<UserAdd>(add->command).points, 500);
    EXPECT_EQ(add->data_dir, "d");
    auto approve = parse_command_line({"plugin", "approve", "plg_1"});
    ASSERT_TRUE(approve);
    EXPECT_TRUE(std::get<PluginReview>(approve->command).approve);
    auto note = parse_command_line({"notify", "T", "B", "--type", "update"});
    ASSERT_TRUE(note);
    EXPECT_EQ(std::get<Notify>(note->command).type, "update");
}

TEST(CommandLine, Refusals) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"--port", "70000"},
             {"--port"},
             {"--upstream", "ftp://x"},
             {"--trusted-proxy", "proxy.example"},
             {"--max-relay-sessions-per-client", "0"},
             {"--bogus", "1"},
             {"user", "add", "a@b.c"},
             {"user", "points", "a@b.c", "-3"},
             {"frobnicate"},
             // The database password never rides on the command line.
             {"--database", "postgresql://cloud:secret@db.example/cloud"},
             {"--database", "postgresql://db.example/cloud?password=secret"},
             {"--database", "mysql://db.example/cloud"},
             {"--database-password-env", "PGPASS"},
             {"--max-connections-per-client", "0"},
             {"migrate", "now"},
         }) {
        EXPECT_FALSE(parse_command_line(args)) << args[0];
    }
}

}  // namespace
}  // namespace qvc
