#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/mcp_session.h"

namespace qv::tools {

struct McpServerSpec {
    std::string name;
    McpServerConfig config;
    std::vector<std::string> roots;  // the workspace folders offered to the server
};

// Reads a server record of the Page (the mcp_call arguments, or an entry of mcp_sync);
// fields of the wrong type count as absent.
McpServerSpec mcp_server_spec(const Json& record);

// The configured servers of this run, by name: each started on first use and kept, and
// started again on the next call after it ended. Stopped when the settings remove or
// change it, and when the program ends.
class McpSessions {
public:
    using CredentialLookup = std::function<std::expected<std::optional<std::string>, std::string>(const std::string&)>;

    McpSessions();
    McpSessions(McpSession::Options options, CredentialLookup lookup);
    ~McpSessions();
    McpSessions(const McpSessions&) = delete;
    McpSessions& operator=(const McpSessions&) = delete;

    McpResult call(const McpServerSpec& spec, const std::string& method, Json params, McpClock::time_point deadline);
    // One record per server known this run: state, error, last lines of its error output, tools.
    Json status();
    std::vector<std::string> log(const std::string& name, size_t lines);
    void stop(const std::string& name);
    // Stops it and forgets its failures, so the next call starts it at once.
    void restart(const std::string& name);
    // Keeps only the servers that are still configured as they are; the rest are stopped.
    void sync(const std::vector<McpServerSpec>& configured);
    void stop_all();
    // Who puts a server's questions to the user; set before the first call, or none is offered.
    using Asker = std::function<void(const std::string& server, const Json& params, std::function<void(Json)> answer)>;
    void set_asker(Asker asker);

private:
    struct Entry;
    std::shared_ptr<Entry> entry_for(const McpServerSpec& spec);
    std::expected<std::shared_ptr<McpSession>, std::string> session_for(Entry& entry, const McpServerSpec& spec,
                                                                        McpClock::time_point deadline);
    std::expected<McpSecrets, std::string> secrets_for(const McpServerConfig& config);

    McpSession::Options m_options;
    CredentialLookup m_lookup;
    Asker m_asker;
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

}  // namespace qv::tools
