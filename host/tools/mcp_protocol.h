#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"

// What this client says to a server, in either era of the protocol: the stateless one,
// where every request carries its version and capabilities, and the older one that opens
// a session with an initialize handshake.
namespace qv::tools::mcp {

enum class Era { Modern, Legacy };

inline constexpr const char* kModernVersion = "2026-07-28";
// The handshake versions accepted from a server, newest first; the first is asked for.
inline constexpr const char* kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};
inline constexpr int kUnsupportedVersion = -32022;

bool is_legacy_version(const std::string& version);

// What the program really offers a server: the workspace as its roots when one is set, and
// questions to the user (form mode) when someone is there to answer them.
struct Offer {
    bool roots = false;
    bool elicitation = false;
};
Json client_capabilities(Offer offer);
Json client_info();

Json request(int64_t id, const std::string& method, Json params);
Json notification(const std::string& method, Json params = nullptr);
Json response(const Json& id, Json result);
Json error_response(const Json& id, int code, const std::string& message);

// A modern request carries its era in `_meta`; a legacy one goes as it is.
Json with_meta(Json params, Offer offer);
Json initialize_params(Offer offer);

// How a server answered the discovery probe: modern (with the version to speak), or not
// modern at all, which sends the client to the handshake.
struct ProbeOutcome {
    Era era = Era::Legacy;
    std::string version;
    Json capabilities = Json::object();
    Json server_info = Json::object();
};
// nullopt: the server is modern but shares no version with this client (the error says so).
std::optional<ProbeOutcome> classify_probe(const Json& answer, std::string& error);

// The answer to a request a server sends in the handshake era (ping, roots/list); any
// other method is refused as unknown.
Json answer_server_request(const Json& message, const std::vector<std::string>& roots);

// file:// URI of a local folder, percent-encoding what a URI may not hold.
std::string file_uri(const std::string& path);

}  // namespace qv::tools::mcp
