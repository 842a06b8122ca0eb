#pragma once
// The command line: serving options, or one operator command.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace qvc {

// Where the service keeps its records: SQLite in the data folder unless a PostgreSQL address
// is given. The password never travels on the command line (which shows in process lists and
// logs): it comes from an environment variable or a file.
struct DatabaseOptions {
    std::string url;           // postgresql://user@host:port/db or "" for SQLite
    std::string password_env;  // name of the variable holding the password
    std::filesystem::path password_file;
};

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 32120;
    std::filesystem::path data_dir = "quvera-cloud-data";
    std::string upstream_url;      // OpenAI-compatible base, e.g. https://host/v1
    std::string upstream_key_env;  // name of the variable holding the upstream key
    int max_threads = 512;
    int max_relay_sessions = 1000;
    int max_relay_sessions_per_client = 16;
    // Connections one client address may hold open at once (long polls included); past it a new
    // one is answered 429 and closed. Not applied to trusted proxies.
    int max_connections_per_client = 64;
    // A request's headers must arrive within this; its body within the base plus its length at
    // the minimum rate.
    std::chrono::milliseconds header_deadline{10'000};
    std::chrono::milliseconds body_deadline_base{15'000};
    int64_t body_min_bytes_per_s = 64 << 10;
    // Peers whose X-Forwarded-For / X-Forwarded-Proto are believed (the reverse proxy in front).
    std::vector<std::string> trusted_proxies;
    DatabaseOptions database;
};

struct UserAdd {
    std::string email, name;
    int64_t points = 0;
};
struct UserPoints {
    std::string email;
    int64_t points = 0;
};
struct PluginList {};
struct PluginReview {
    std::string id;
    bool approve = true;
};
struct Notify {
    std::string title, body, type = "system", email;
};
struct Migrate {};
struct Help {};

using Command = std::variant<ServeOptions, UserAdd, UserPoints, PluginList, PluginReview, Notify, Migrate, Help>;

struct Invocation {
    Command command;
    std::filesystem::path data_dir;  // same as ServeOptions::data_dir for operator commands
    DatabaseOptions database;
};

std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args);
const char* usage_text();

}  // namespace qvc
