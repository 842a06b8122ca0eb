/*
 * Keeps one Entry per server name and runs calls over its session. call finds the Entry, has
 * session_for reuse the live session or start one, sends the request and stores a tool list that
 * comes back. Failed starts are spaced out by a growing wait held in the Entry, whose log and
 * counters outlive single sessions. m_lock guards the map and each Entry's lock its fields; when
 * both are held, m_lock is taken first, and start_lock comes before the Entry's lock. Sessions are
 * stopped after m_lock is released, so a slow stop does not hold up other servers.
 */
#include "tools/mcp_sessions.h"

#include <algorithm>

#include "bridge/errors.h"
#include "platform/credentials.h"
#include "platform/system_info.h"

namespace qv::tools {
namespace {

using namespace std::chrono_literals;

constexpr size_t kStatusLines = 20;

McpSessions::CredentialLookup store_lookup() {
    return [](const std::string& key) -> std::expected<std::optional<std::string>, std::string> {
        auto found = platform::credential_lookup(key);
        if (!found) return std::unexpected(wire_error(found.error()));
        return *found;
    };
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string text_of(const Json& r, const char* key) {
    auto it = r.find(key);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Entries that are not strings are skipped and the rest keep their order: ["a", 1, "b"] gives "a"
// and "b".
std::vector<std::string> list_of(const Json& r, const char* key) {
    std::vector<std::string> out;
    auto it = r.find(key);
    if (it == r.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::map<std::string, std::string> map_of(const Json& r, const char* key) {
    std::map<std::string, std::string> out;
    auto it = r.find(key);
    if (it == r.end() || !it->is_object()) return out;
    for (const auto& [k, v] : it->items())
        if (v.is_string()) out[k] = v.get<std::string>();
    return out;
}

}  // namespace

McpServerSpec mcp_server_spec(const Json& r) {
    McpServerSpec spec;
    spec.name = text_of(r, "server");
    spec.config = {.command = text_of(r, "command"),
                   .args = list_of(r, "args"),
                   .env = map_of(r, "env"),
                   .url = text_of(r, "url"),
                   .headers = map_of(r, "headers"),
                   .secret_env = map_of(r, "secret_env"),
                   .secret_headers = map_of(r, "secret_headers")};
    spec.roots = list_of(r, "roots");
    return spec;
}

// What is known of one server across its sessions. Calls hold it by shared_ptr, so an Entry
// dropped from the map lives until the last of them finishes.
struct McpSessions::Entry {
    std::timed_mutex start_lock;  // one start at a time; other calls wait for its outcome
    std::mutex lock;              // the fields below
    McpServerConfig config;
    std::shared_ptr<McpSession> session;
    std::shared_ptr<LogTail> log = std::make_shared<LogTail>();
    bool starting = false;
    std::string error;
    // Failed starts in a row; a successful start resets it, so a crash after that does not delay
    // the next start.
    int failures = 0;
    McpClock::time_point retry_at{};
    int starts = 0;
    int64_t started_ms = 0;
    Json tools = nullptr;
    uint64_t tools_epoch = 0;
};

McpSessions::McpSessions() : McpSessions(McpSession::Options{}, store_lookup()) {}
McpSessions::McpSessions(McpSession::Options options, CredentialLookup lookup)
    : m_options(options), m_lookup(std::move(lookup)) {}
McpSessions::~McpSessions() { stop_all(); }

// Returns the Entry for the name, replacing it when the config differs; the new one begins with an
// empty log and no failures. Roots are not compared, as session_for passes them to a live session.
std::shared_ptr<McpSessions::Entry> McpSessions::entry_for(const McpServerSpec& spec) {
    std::shared_ptr<Entry> stale;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard guard(m_lock);
        auto& slot = m_entries[spec.name];
        if (slot) {
            std::lock_guard e(slot->lock);
            if (!(slot->config == spec.config)) stale = std::exchange(slot, nullptr);
        }
        if (!slot) {
            slot = std::make_shared<Entry>();
            slot->config = spec.config;
        }
        entry = slot;
    }
    if (stale) {
        std::lock_guard e(stale->lock);
        if (stale->session) stale->session->stop();
    }
    return entry;
}

// Runs at each start, so a credential saved after a failure is picked up by the next attempt. A
// failed lookup and a key with nothing stored give different errors, and one missing secret fails
// the whole set.
std::expected<McpSecrets, std::string> McpSessions::secrets_for(const McpServerConfig& config) {
    McpSecrets secrets;
    auto take = [&](const std::map<std::string, std::string>& wanted,
                    std::map<std::string, std::string>& into) -> std::expected<void, std::string> {
        for (const auto& [name, key] : wanted) {
            auto found = m_lookup(key);
            if (!found) return std::unexpected("MCP 凭据读取失败: " + found.error());
            if (!*found) return std::unexpected("MCP 凭据未保存: " + name);
            into[name] = **found;
        }
        return {};
    };
    if (auto r = take(config.secret_env, secrets.env); !r) return std::unexpected(r.error());
    if (auto r = take(config.secret_headers, secrets.headers); !r) return std::unexpected(r.error());
    return secrets;
}

std::expected<std::shared_ptr<McpSession>, std::string> McpSessions::session_for(Entry& entry,
                                                                                 const McpServerSpec& spec,
                                                                                 McpClock::time_point deadline) {
    // One call starts the server while others wait here, each up to its own deadline. When the
    // lock comes free they find the live session, or a recorded failure whose wait has not run
    // out, and make no second start.
    std::unique_lock<std::timed_mutex> start(entry.start_lock, std::defer_lock);
    if (!start.try_lock_until(deadline)) return std::unexpected(std::string("MCP 初始化超时"));
    {
        std::lock_guard guard(entry.lock);
        if (entry.session && entry.session->alive()) {
            entry.session->set_roots(spec.roots);
            return entry.session;
        }
        if (entry.session) entry.error = entry.session->close_reason();
        entry.session = nullptr;
        // Within the wait the last error is returned without a new attempt; from the second
        // failure on, the count is added.
        if (entry.failures > 0 && McpClock::now() < entry.retry_at) {
            if (entry.failures == 1) return std::unexpected(entry.error);
            return std::unexpected("MCP 服务器连续启动失败 " + std::to_string(entry.failures) +
                                   " 次，稍后自动重试: " + entry.error);
        }
        // entry.lock is released for the start itself, so status can report "starting" meanwhile.
        entry.starting = true;
    }
    auto secrets = secrets_for(spec.config);
    auto options = m_options;
    if (m_asker) {
        options.elicit = [asker = m_asker, name = spec.name](const Json& params, std::function<void(Json)> answer) {
            asker(name, params, std::move(answer));
        };
    }
    auto opened = secrets ? McpSession::open(spec.config, *secrets, spec.roots, entry.log, options, deadline)
                          : std::unexpected(secrets.error());
    std::lock_guard guard(entry.lock);
    entry.starting = false;
    ++entry.starts;
    if (!opened) {
        entry.error = opened.error();
        ++entry.failures;
        // The wait doubles from 1 s: failures 1 to 5 give 1, 2, 4, 8 and 16 s, and the sixth gives
        // 32, cut to 30. Capping the exponent at 5 keeps the shift in range however long the
        // failures go on. Missing credentials count as failures too.
        entry.retry_at =
            McpClock::now() + std::min<std::chrono::seconds>(1s * (1 << std::min(entry.failures - 1, 5)), 30s);
        return std::unexpected(opened.error());
    }
    entry.session = *opened;
    entry.error.clear();
    entry.failures = 0;
    entry.started_ms = now_ms();
    return entry.session;
}

McpResult McpSessions::call(const McpServerSpec& spec, const std::string& method, Json params,
                            McpClock::time_point deadline) {
    auto entry = entry_for(spec);
    auto session = session_for(*entry, spec, deadline);
    if (!session) return std::unexpected(session.error());
    // Read before the request: if the tools change while the list is on its way, the epoch goes
    // from 3 to 4 but 3 is stored, and status reports the list as stale. Reading it afterwards
    // would hide that change.
    auto epoch = (*session)->tools_epoch();
    auto reply = (*session)->request(method, std::move(params), deadline);
    std::lock_guard guard(entry->lock);
    if (!reply) {
        // A timeout on a live session concerns its caller alone; only the end of the session is
        // recorded for the server.
        if (!(*session)->alive()) entry->error = reply.error();
        return reply;
    }
    if (method == "tools/list" && reply->contains("result") && (*reply)["result"].is_object()) {
        entry->tools = (*reply)["result"].value("tools", Json::array());
        entry->tools_epoch = epoch;
    }
    return reply;
}

Json McpSessions::status() {
    std::vector<std::pair<std::string, std::shared_ptr<Entry>>> entries;
    {
        std::lock_guard guard(m_lock);
        entries.assign(m_entries.begin(), m_entries.end());
    }
    Json out = Json::array();
    for (const auto& [name, entry] : entries) {
        std::lock_guard guard(entry->lock);
        bool running = entry->session && entry->session->alive();
        std::string error = entry->error;
        // A session may have ended with no call noticing; its own close reason then replaces the
        // stored error and makes the state failed.
        if (entry->session && !running) error = entry->session->close_reason();
        Json record = {{"server", name},
                       {"state", entry->starting ? "starting"
                                 : running       ? "running"
                                 : error.empty() ? "stopped"
                                                 : "failed"},
                       {"error", error},
                       {"stderr", entry->log->last(kStatusLines)},
                       {"starts", entry->starts},
                       {"failures", entry->failures},
                       {"started_ms", entry->started_ms},
                       {"tools", entry->tools},
                       {"tools_stale", running && entry->session->tools_epoch() != entry->tools_epoch}};
        if (running) record.update(entry->session->describe());
        out.push_back(std::move(record));
    }
    return out;
}

// Reads the log without the Entry's lock, because that pointer is set when the Entry is made and
// not replaced. An unknown name gives an empty list.
std::vector<std::string> McpSessions::log(const std::string& name, size_t lines) {
    std::lock_guard guard(m_lock);
    auto it = m_entries.find(name);
    if (it == m_entries.end()) return {};
    return it->second->log->last(lines);
}

// Drops the session but keeps the Entry with its log, counters and tool list, so the server stays
// in status and a later call can start it again.
void McpSessions::stop(const std::string& name) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard guard(m_lock);
        auto it = m_entries.find(name);
        if (it == m_entries.end()) return;
        entry = it->second;
    }
    std::lock_guard guard(entry->lock);
    if (entry->session) entry->session->stop();
    entry->session = nullptr;
    entry->error.clear();
}

void McpSessions::restart(const std::string& name) {
    stop(name);
    std::lock_guard guard(m_lock);
    if (auto it = m_entries.find(name); it != m_entries.end()) {
        std::lock_guard e(it->second->lock);
        // retry_at can stay as it is, because session_for looks at it only when failures is above
        // 0.
        it->second->failures = 0;
    }
}

void McpSessions::sync(const std::vector<McpServerSpec>& configured) {
    std::vector<std::shared_ptr<Entry>> gone;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // A server missing from the list or with a changed config leaves the map, its log and
            // counters with it; changed roots alone keep it running.
            auto spec = std::ranges::find(configured, it->first, &McpServerSpec::name);
            bool same = false;
            if (spec != configured.end()) {
                std::lock_guard e(it->second->lock);
                same = it->second->config == spec->config;
            }
            if (same) {
                ++it;
            } else {
                gone.push_back(it->second);
                it = m_entries.erase(it);
            }
        }
    }
    for (auto& entry : gone) {
        std::lock_guard guard(entry->lock);
        if (entry->session) entry->session->stop();
    }
}

// No name is found in an empty list, so every Entry is dropped.
void McpSessions::stop_all() { sync({}); }

// A session gets its asker when it starts, so a change here reaches only sessions started later.
void McpSessions::set_asker(Asker asker) {
    std::lock_guard guard(m_lock);
    m_asker = std::move(asker);
}

}  // namespace qv::tools
