// What both platforms' processes share: running a program to its end with its output collected,
// on top of each platform's spawn and read_some.
#include "platform/process.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace qv::platform {

Outcome<Captured> run_captured(SpawnOptions options, size_t max_bytes) {
    options.in = Stream::Null;
    options.out = Stream::Pipe;
    options.err = Stream::Pipe;
    auto started = spawn(options);
    if (!started) return std::unexpected(started.error());
    Process& p = *started;
    Fd out = p.take_stdout(), err = p.take_stderr();
    Captured result;
    auto drain = [max_bytes](const Fd& fd, std::string& sink) {
        char buf[8192];
        for (long n; (n = read_some(fd, buf, sizeof buf)) > 0;) {
            auto room = max_bytes - std::min(max_bytes, sink.size());
            sink.append(buf, std::min(room, size_t(n)));
        }
    };
    // Both streams are read at once: a child that fills one pipe while the Host waits on
    // the other would stall.
    try {
        std::thread errors([&] { drain(err, result.err); });
        drain(out, result.out);
        errors.join();
    } catch (const std::system_error& e) {
        p.kill_tree();
        p.wait();
#ifdef _WIN32
        return fail("CreateThread", e.code().value());
#else
        return fail("pthread_create", e.code().value());
#endif
    }
    result.exit_code = p.wait();
    return result;
}

}  // namespace qv::platform
