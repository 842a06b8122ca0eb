#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/process.h"

namespace qv {

// A running shell process as the registry holds it.
struct ChildProcess {
    explicit ChildProcess(platform::Process p) : process(std::move(p)) {}

    platform::Process process;

    // Output pumps still reading; the exit event waits (briefly) for them so a line
    // printed just before the end is not reported after "exit".
    std::mutex pumps_lock;
    std::condition_variable pumps_done;
    int pumps_running = 0;
};

}  // namespace qv
