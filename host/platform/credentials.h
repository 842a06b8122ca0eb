#pragma once
#include <expected>
#include <optional>
#include <string>

// The system's credential store, entries under the service "Quvera" keyed by the
// credential key. Errors are the wire texts.
namespace qv::platform {

std::expected<void, std::string> credential_store(const std::string& key, const std::string& secret);
// nullopt when no credential exists for the key.
std::expected<std::optional<std::string>, std::string> credential_lookup(const std::string& key);
// A missing credential is success.
std::expected<void, std::string> credential_remove(const std::string& key);
// Connects to the store in the background, so the first lookup at start-up (the gate asks
// whether a key is stored before it draws anything) does not also pay for the connection.
void credential_warm_up();

}  // namespace qv::platform
