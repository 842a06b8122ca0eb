#pragma once
// One streamed request to the OpenAI-compatible upstream, run on its own thread so the
// answer's status is known before the desktop's answer starts, and its body can be passed
// on chunk by chunk. The chunk queue is bounded: a slow reader slows the upstream read.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace qvc {

struct UpstreamTarget {
    std::string scheme_host_port;  // "https://api.example.com:443"
    std::string path;              // "/v1/chat/completions"
};

// Splits a base URL into the server and the chat-completions path under it.
std::optional<UpstreamTarget> upstream_target(const std::string& base_url);

class UpstreamStream {
public:
    UpstreamStream(UpstreamTarget target, std::string key, std::string body);
    ~UpstreamStream();
    UpstreamStream(const UpstreamStream&) = delete;
    UpstreamStream& operator=(const UpstreamStream&) = delete;

    // The upstream's HTTP status, or -1 when it could not be reached.
    int wait_status();
    const std::string& error_body() const { return m_error_body; }
    // The next body chunk; false once the body has ended (or failed).
    bool next_chunk(std::string& out);
    void cancel();

private:
    void run(UpstreamTarget target, std::string key, std::string body);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_status = 0;  // 0 = not yet known
    bool m_ended = false;
    bool m_cancelled = false;
    std::deque<std::string> m_chunks;
    std::string m_error_body;
    httplib::Client* m_client = nullptr;  // while a request runs; stop() breaks a blocked read
    std::thread m_thread;
};

}  // namespace qvc
