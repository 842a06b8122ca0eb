#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool has_body = false;
};

struct HttpHead {
    long status = 0;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Callbacks of one streamed exchange. on_head comes once, before any chunk; then
// either on_end or on_error ends the exchange.
struct HttpStream {
    std::function<void(const HttpHead&)> on_head;
    std::function<void(std::string_view chunk)> on_chunk;
    std::function<void()> on_end;
    std::function<void(const std::string& error)> on_error;
    // Asked before each chunk is handed over; lets a slow reader hold the transfer back.
    std::function<void()> wait_for_room;
};

// Performs the request on the calling thread, streaming the body as it arrives.
// Honours HTTPS_PROXY/HTTP_PROXY/NO_PROXY. Setting `abort` ends it with an error.
void http_perform(const HttpRequest& request, const HttpStream& stream, const std::atomic<bool>& abort);

}  // namespace qv
