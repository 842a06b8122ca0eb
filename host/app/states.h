#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// A running child of shell_run; defined by the shell domain.
struct ChildProcess;

// Registry of running shell processes. Each part has its own lock, held only for a
// map insert, lookup or removal — never while waiting on a process or a pipe.
struct ShellState {
    std::mutex children_lock;
    std::map<uint32_t, std::shared_ptr<ChildProcess>> children;  // process id -> child
    std::mutex ids_lock;
    std::map<uint32_t, uint32_t> ids;  // shell id -> process id
    std::mutex counter_lock;
    uint32_t counter = 0;
};

// The cached working root folder. The lock is held only to read or store these fields,
// never while the disks are asked.
struct StorageState {
    std::mutex lock;
    std::optional<std::filesystem::path> root;
    // The computation under way, shared by callers that arrive before it ends.
    std::shared_future<std::expected<std::filesystem::path, std::string>> pending;
};

}  // namespace qv
