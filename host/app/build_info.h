#pragma once
// What the program file was built as: its version and the key its updates must be signed with.
// Fixed by main() before anything else runs, so one library serves several programs (the
// installed program and the ones the update tests install over each other).
#include <string>

namespace qv {

struct BuildInfo {
    std::string version;
    std::string updater_public_key;  // minisign public key; empty turns updates off
};

// Called once from main(), before any thread starts.
void set_build_info(BuildInfo info);
// Without set_build_info(): the project version and no update key.
const BuildInfo& build_info();

}  // namespace qv
