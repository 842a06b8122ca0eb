#pragma once
#include <expected>
#include <optional>
#include <string>

#include "platform/error.h"

// The system's credential store, entries under the service "Quvera" keyed by the
// credential key. Fails with NoService when no store runs, TimedOut when it does not answer,
// Refused (with what it said) otherwise.
namespace qv::platform {

Outcome<> credential_store(const std::string& key, const std::string& secret);
// nullopt when no credential exists for the key.
Outcome<std::optional<std::string>> credential_lookup(const std::string& key);
// A missing credential is success.
Outcome<> credential_remove(const std::string& key);
// Every credential of the service, whatever its key: what an uninstaller asked to remove the
// user's data leaves behind. A store without any is success.
Outcome<> credential_remove_all();
// Connects to the store in the background, so the first lookup at start-up (the gate asks
// whether a key is stored before it draws anything) does not also pay for the connection.
void credential_warm_up();

}  // namespace qv::platform
