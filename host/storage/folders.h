#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace qv {

class App;
struct StorageState;

// The per-user folder of settings.json, memory/ and runs/, created when missing
// (a failure to create it shows up in the file operation that follows).
std::filesystem::path app_data_dir();

using RootResult = std::expected<std::filesystem::path, std::string>;

// The working root (downloads, backups, skills, site), computed once per process and
// then served from the App's storage state. Blocks: call it from a worker.
RootResult working_root(App& app);

// The caching part on its own: one computation at a time, callers that arrive meanwhile
// share its answer, and only a success is kept.
RootResult cached_working_root(StorageState& state, const std::function<RootResult()>& compute);

// Queries the disks, picks the root and creates its subfolders.
RootResult compute_working_root();

}  // namespace qv
