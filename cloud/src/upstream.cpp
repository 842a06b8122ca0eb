/*
 * Posts a request to the upstream chat endpoint and hands the reply over piece by piece while it
 * arrives. The constructor starts a thread that makes the HTTP call; the consumer calls
 * wait_status, then next_chunk until it returns false. Status, chunk queue, error body and flags
 * are shared under m_mutex, with m_cv announcing changes.
 */
#include "upstream.h"

#include <httplib.h>

#include <filesystem>
#include <regex>

namespace qvc {

namespace {
constexpr size_t kMaxQueuedChunks = 64;
constexpr size_t kMaxErrorBody = 4096;
}  // namespace

// A base path "/v1/" becomes "/v1/chat/completions"; a query or fragment makes the whole URL
// invalid.
std::optional<UpstreamTarget> upstream_target(const std::string& base_url) {
    static const std::regex pattern(R"(^(https?://[^/?#]+)(/[^?#]*)?$)");
    std::smatch m;
    if (!std::regex_match(base_url, m, pattern)) return std::nullopt;
    std::string prefix = m[2].str();
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    return UpstreamTarget{m[1].str(), prefix + "/chat/completions"};
}

UpstreamStream::UpstreamStream(UpstreamTarget target, std::string key, std::string body)
    : m_thread(&UpstreamStream::run, this, std::move(target), std::move(key), std::move(body)) {}

UpstreamStream::~UpstreamStream() {
    cancel();
    if (m_thread.joinable()) m_thread.join();
}

void UpstreamStream::run(UpstreamTarget target, std::string key, std::string body) {
    httplib::Client client(target.scheme_host_port);
    client.set_connection_timeout(15);
    client.set_read_timeout(120);  // a reasoning model may stay silent for a while
    client.set_write_timeout(60);
    if (target.scheme_host_port.starts_with("https://") &&
        std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt"))
        client.set_ca_cert_path("/etc/ssl/certs/ca-certificates.crt");

    httplib::Request req;
    req.method = "POST";
    req.path = target.path;
    // Identity encoding: a compressed stream could be held back by the compressor.
    req.headers = {
        {"Content-Type", "application/json"}, {"Accept", "text/event-stream"}, {"Accept-Encoding", "identity"}};
    if (!key.empty()) req.headers.emplace("Authorization", "Bearer " + key);
    req.body = std::move(body);
    req.response_handler = [this](const httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        m_status = res.status;
        m_cv.notify_all();
        return !m_cancelled;
    };
    req.content_receiver = [this](const char* data, size_t len, uint64_t, uint64_t) {
        std::unique_lock lock(m_mutex);
        if (m_status < 200 || m_status > 299) {
            // Keeps at most 4096 bytes: with 4000 stored, a 1000-byte piece adds 96.
            m_error_body.append(data, std::min(len, kMaxErrorBody - std::min(kMaxErrorBody, m_error_body.size())));
            return !m_cancelled;
        }
        // A slow consumer pauses the download here once 64 chunks are queued.
        m_cv.wait(lock, [&] { return m_chunks.size() < kMaxQueuedChunks || m_cancelled; });
        if (m_cancelled) return false;
        m_chunks.emplace_back(data, len);
        m_cv.notify_all();
        return true;
    };
    {
        std::lock_guard lock(m_mutex);
        // A cancel before m_client is set has no client to stop, so the flag is checked under the
        // same lock that publishes the pointer.
        if (m_cancelled) {
            m_status = -1;
            m_ended = true;
            m_cv.notify_all();
            return;
        }
        m_client = &client;
    }
    auto result = client.send(req);
    std::lock_guard lock(m_mutex);
    // client is a local; the pointer is cleared so a later cancel cannot reach it after it is
    // gone.
    m_client = nullptr;
    // No response at all becomes -1, which also releases wait_status.
    if (m_status == 0) m_status = result ? result->status : -1;
    m_ended = true;
    m_cv.notify_all();
}

int UpstreamStream::wait_status() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_status != 0; });
    if (m_status >= 200 && m_status <= 299) return m_status;
    // A failure's body is wanted in full (it is bounded), so wait for its end.
    m_cv.wait(lock, [&] { return m_ended; });
    return m_status;
}

bool UpstreamStream::next_chunk(std::string& out) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_chunks.empty() || m_ended || m_cancelled; });
    // Chunks already queued are still delivered after the end or a cancel.
    if (m_chunks.empty()) return false;
    out = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_cv.notify_all();
    return true;
}

void UpstreamStream::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Breaks off a transfer in progress, so the destructor's join need not wait out the read
    // timeout.
    if (m_client) m_client->stop();
    m_cv.notify_all();
}

}  // namespace qvc
