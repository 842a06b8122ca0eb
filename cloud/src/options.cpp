/*
 * Turns the argument list into an Invocation or an error text. One pass sorts the arguments:
 * options fill a ServeOptions and a few locals, and the rest is collected as words. Checks that
 * concern several options run after that pass, and only then do the words choose the command: none
 * means serve, otherwise the first one or two name an operator command. Options may therefore
 * stand before, between or after the words.
 */
#include "options.h"

#include <charconv>
#include <optional>

namespace qvc {

const char* usage_text() {
    return "usage:\n"
           "  quvera-cloud [--host ADDR] [--port N] [--data DIR] [--upstream URL --upstream-key-env VAR]\n"
           "               [--max-threads N] [--max-relay-sessions N]\n"
           "               [--max-relay-sessions-per-client N] [--max-connections-per-client N]\n"
           "               [--trusted-proxy ADDR ...]\n"
           "               [--database postgresql://USER@HOST/DB\n"
           "                [--database-password-env VAR | --database-password-file FILE]]\n"
           "  quvera-cloud migrate [--data DIR] [--database ...]   (create or update the schema, then exit)\n"
           "  quvera-cloud user add EMAIL NAME [--points N] [--data DIR]   (password on standard input)\n"
           "  quvera-cloud user points EMAIL N [--data DIR]\n"
           "  quvera-cloud plugin list [--data DIR]\n"
           "  quvera-cloud plugin approve ID [--data DIR]\n"
           "  quvera-cloud plugin reject ID [--data DIR]\n"
           "  quvera-cloud notify TITLE BODY [--type TYPE] [--email EMAIL] [--data DIR]\n"
           "--port 0 picks a free port; the service prints QUVERA_CLOUD_URL=http://HOST:PORT once listening.\n";
}

namespace {

// Accepts a whole decimal number between lo and hi, both included. from_chars skips no spaces and
// takes no plus sign, and the test on p refuses trailing text: "80x" stops at the x. Empty text
// and overflow set ec. For --port, "65535" passes and "65536" fails on hi.
std::expected<int64_t, std::string> to_int(const std::string& text, const std::string& what, int64_t lo, int64_t hi) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi)
        return std::unexpected(what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

}  // namespace

std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args) {
    ServeOptions serve;
    std::vector<std::string> words;
    std::string type = "system", email;
    std::optional<int64_t> points;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Wins as soon as it is reached, so nothing after it is checked, though a bad option
        // before it has already returned its error. Right after an option, as in "--host --help",
        // it is that option's value instead.
        if (a == "--help" || a == "-h") return Invocation{Help{}, serve.data_dir, {}};
        if (a.starts_with("--")) {
            // Each option below takes exactly one value, so the next argument is consumed whatever
            // it looks like. A lone "--data" at the end answers "--data needs a value".
            if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--host")
                serve.host = v;
            else if (a == "--port") {
                auto n = to_int(v, "--port", 0, 65535);
                if (!n) return std::unexpected(n.error());
                // The upper bound given to to_int, here and for the limits below, keeps the
                // narrowing to int exact.
                serve.port = static_cast<int>(*n);
            } else if (a == "--data")
                serve.data_dir = v;
            else if (a == "--upstream")
                serve.upstream_url = v;
            else if (a == "--upstream-key-env")
                serve.upstream_key_env = v;
            else if (a == "--max-threads") {
                auto n = to_int(v, "--max-threads", 16, 4096);
                if (!n) return std::unexpected(n.error());
                serve.max_threads = static_cast<int>(*n);
            } else if (a == "--max-relay-sessions") {
                auto n = to_int(v, "--max-relay-sessions", 1, 1000000);
                if (!n) return std::unexpected(n.error());
                serve.max_relay_sessions = static_cast<int>(*n);
            } else if (a == "--max-relay-sessions-per-client") {
                auto n = to_int(v, "--max-relay-sessions-per-client", 1, 1000000);
                if (!n) return std::unexpected(n.error());
                serve.max_relay_sessions_per_client = static_cast<int>(*n);
            } else if (a == "--max-connections-per-client") {
                auto n = to_int(v, "--max-connections-per-client", 4, 1000000);
                if (!n) return std::unexpected(n.error());
                serve.max_connections_per_client = static_cast<int>(*n);
            } else if (a == "--trusted-proxy") {
                // Looks at length and characters only. A host name such as proxy.local fails on
                // its first letter. Repeating the option adds an address instead of replacing the
                // last one.
                if (v.empty() || v.size() > 45 || v.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
                    return std::unexpected("--trusted-proxy must be an IP address");
                serve.trusted_proxies.push_back(v);
            } else if (a == "--database") {
                if (!v.starts_with("postgresql://") && !v.starts_with("postgres://"))
                    return std::unexpected("--database must be a postgresql:// address");
                // userinfo "user:password@" would put the password in the process list.
                auto rest = v.substr(v.find("://") + 3);
                auto at = rest.find('@');
                if (at != std::string::npos && rest.substr(0, at).find(':') != std::string::npos)
                    return std::unexpected(
                        "--database must not hold the password; use --database-password-env or "
                        "--database-password-file");
                // The password can also be written as a query parameter, such as ?password=pw, so
                // the whole address is searched.
                if (v.find("password=") != std::string::npos)
                    return std::unexpected(
                        "--database must not hold the password; use --database-password-env or "
                        "--database-password-file");
                serve.database.url = v;
            } else if (a == "--database-password-env")
                serve.database.password_env = v;
            else if (a == "--database-password-file")
                serve.database.password_file = v;
            else if (a == "--points") {
                // Read by "user add" alone; "user points" takes its figure as a word.
                auto n = to_int(v, "--points", 0, 1'000'000'000'000);
                if (!n) return std::unexpected(n.error());
                points = *n;
            } else if (a == "--type")
                type = v;
            else if (a == "--email")
                email = v;
            else
                return std::unexpected("unknown option " + a);
        } else {
            // Only a double dash marks an option, so "-5" lands here too and is refused later by
            // the range check where a number is expected.
            words.push_back(a);
        }
    }
    // The default folder is not empty, so this answers an explicit empty --data value.
    if (serve.data_dir.empty()) return std::unexpected("--data needs a folder");
    if (!serve.upstream_url.empty() && !serve.upstream_url.starts_with("http://") &&
        !serve.upstream_url.starts_with("https://"))
        return std::unexpected("--upstream must be an http:// or https:// address");

    // The count includes the command words themselves: "user add EMAIL NAME" is 4. A name with a
    // space must be quoted in the shell, or it counts as two words and the command is refused.
    auto arity = [&](size_t n) -> std::expected<void, std::string> {
        if (words.size() != n) return std::unexpected(std::string("wrong number of arguments\n") + usage_text());
        return {};
    };
    // Tested after the loop because the password options may come before --database on the line.
    if ((!serve.database.password_env.empty() || !serve.database.password_file.empty()) && serve.database.url.empty())
        return std::unexpected("--database-password-env and --database-password-file need --database");
    // The folder and the database are copied beside the command, since an operator command
    // replaces the ServeOptions held in the variant and would lose them.
    Invocation inv{serve, serve.data_dir, serve.database};
    if (words.empty()) return inv;
    const std::string& verb = words[0];
    // Empty when there is a single word, so "user" alone matches no branch and ends as an unknown
    // command. For "notify" this is the title, which is why that branch tests the verb only.
    std::string sub = words.size() > 1 ? words[1] : "";
    if (verb == "user" && sub == "add") {
        if (auto r = arity(4); !r) return std::unexpected(r.error());
        inv.command = UserAdd{words[2], words[3], points.value_or(0)};
    } else if (verb == "user" && sub == "points") {
        if (auto r = arity(4); !r) return std::unexpected(r.error());
        auto n = to_int(words[3], "points", 0, 1'000'000'000'000);
        if (!n) return std::unexpected(n.error());
        inv.command = UserPoints{words[2], *n};
    } else if (verb == "plugin" && sub == "list") {
        if (auto r = arity(2); !r) return std::unexpected(r.error());
        inv.command = PluginList{};
    } else if (verb == "plugin" && (sub == "approve" || sub == "reject")) {
        if (auto r = arity(3); !r) return std::unexpected(r.error());
        // The branch condition lets in just the two verdicts, so anything but "approve" is
        // "reject" here.
        inv.command = PluginReview{words[2], sub == "approve"};
    } else if (verb == "migrate") {
        if (auto r = arity(1); !r) return std::unexpected(r.error());
        inv.command = Migrate{};
    } else if (verb == "notify") {
        if (auto r = arity(3); !r) return std::unexpected(r.error());
        inv.command = Notify{words[1], words[2], type, email};
    } else {
        return std::unexpected("unknown command " + verb + "\n" + usage_text());
    }
    return inv;
}

}  // namespace qvc
