/*
 * Performs one HTTP request with libcurl and streams the answer to the caller's callbacks,
 * blocking until it is over. An Exchange on the stack ties curl's C callbacks to the stream:
 * header lines collect in it, the head goes out once before the first body chunk, and chunks
 * follow as they arrive. Each call finishes with either on_end or on_error, and an error may still
 * come after the head and some chunks. The abort flag is polled both on body data and on progress.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace qv {
namespace {

struct Exchange {
    const HttpStream* stream;
    const std::atomic<bool>* abort;
    HttpHead head;
    bool head_sent = false;
    CURL* curl = nullptr;

    // Delayed until body data or a successful end, so that after redirects the caller sees just
    // the final response's status and headers. The flag makes repeated calls harmless.
    void send_head() {
        if (head_sent) return;
        head_sent = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head.status = code;
        stream->on_head(head);
    }
};

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Called by curl once per header line. "HTTP/1.1 404 Not Found" gives the status text "Not Found";
// a line with no second space gives an empty one. The blank line closing the headers has no colon
// and is dropped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line (after a redirect or a 100 Continue) starts a new header set.
        ex->head.headers.clear();
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        ex->head.status_text = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos)
        ex->head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return size * count;
}

// Returning 0 for a non-empty chunk makes curl fail the transfer, which is how an abort stops it.
// The flag is read again after wait_for_room, so an abort set during that wait keeps the chunk
// from being delivered.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->abort->load()) return 0;
    ex->send_head();
    if (ex->stream->wait_for_room) ex->stream->wait_for_room();
    if (ex->abort->load()) return 0;
    ex->stream->on_chunk(std::string_view(data, size * count));
    return size * count;
}

// Curl calls this even while no data flows, so an abort also ends a stalled transfer; a nonzero
// result cancels it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->abort->load() ? 1 : 0;
}

const char* env_first(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) return v;
    }
    return nullptr;
}

}  // namespace

void http_perform(const HttpRequest& request, const HttpStream& stream, const std::atomic<bool>& abort) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
        stream.on_error("only http and https addresses are allowed");
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        stream.on_error("http client unavailable");
        return;
    }
    Exchange ex{&stream, &abort};
    ex.curl = curl;
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // Without this, curl would send "Expect: 100-continue" and wait on large bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Without NOBODY curl would wait for a body that a HEAD response never carries.
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.has_body) {
        // Curl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer returns. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);

    // curl ignores an upper-case HTTP_PROXY; the start-up proxy step sets exactly that.
    bool https = request.url.starts_with("https://");
    // The lower-case name wins, and an empty variable counts as unset.
    const char* proxy = https ? env_first({"https_proxy", "HTTPS_PROXY"}) : env_first({"http_proxy", "HTTP_PROXY"});
    if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
    if (const char* no_proxy = env_first({"no_proxy", "NO_PROXY"})) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);

    CURLcode rc = curl_easy_perform(curl);
    // Success is tested before the flag, so an abort arriving after the last byte still ends
    // normally.
    if (rc == CURLE_OK) {
        ex.send_head();
        stream.on_end();
    } else if (abort.load()) {
        stream.on_error("aborted");
    } else {
        stream.on_error(curl_easy_strerror(rc));
    }
    // The handle refers to this list during the transfer, so it can be freed only now.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

}  // namespace qv
