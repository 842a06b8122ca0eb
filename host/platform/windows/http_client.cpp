#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/windows/wide.h"

namespace qv {
namespace {

using platform::win::narrow;
using platform::win::widen;

// Owns one WinHTTP handle and skips null, so a failed open needs no special care. In http_perform
// the request is declared after the connection and the session, so it closes first.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) ::WinHttpCloseHandle(h);
    }
};

std::string error_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to server";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "connection was reset";
        case ERROR_WINHTTP_SECURE_FAILURE: return "TLS certificate problem";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "malformed address";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "too many redirects";
        default: return "network error " + std::to_string(code);
    }
}

// Returns the first variable that is set and not empty, so an empty one counts as absent and the
// order of the names is the precedence. The pointer belongs to the environment and must be used
// before that changes.
const char* env_first(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v) return v;
    }
    return nullptr;
}

// WinHTTP takes a proxy as "host:port" (or "scheme=host:port"); the start-up proxy step and
// users write addresses with a scheme.
std::wstring proxy_name(std::string proxy) {
    if (auto p = proxy.find("://"); p != std::string::npos) proxy = proxy.substr(p + 3);
    while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
    return widen(proxy);
}

// The raw header block as lines "Name: value", the status line first.
void parse_headers(const std::wstring& raw, HttpHead& head) {
    std::string text = narrow(raw);
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a line break, end is text.size(), so start passes it and the
        // loop ends.
        start = end + 2;
        if (line.empty()) continue;
        if (first) {
            first = false;
            // The text begins after the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
            // A status line with no second space leaves it empty.
            auto sp1 = line.find(' ');
            auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
            head.status_text = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
            continue;
        }
        // Only the first colon splits, so a value may hold colons itself. Leading blanks are
        // removed, a value of blanks alone becomes empty, and repeated names stay separate entries
        // in the order received.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        head.headers.emplace_back(line.substr(0, colon), b == std::string::npos ? std::string() : value.substr(b));
    }
}

}  // namespace

void http_perform(const HttpRequest& request, const HttpStream& stream, const std::atomic<bool>& abort) {
    if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
        stream.on_error("only http and https addresses are allowed");
        return;
    }
    std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) {
        stream.on_error("malformed address");
        return;
    }
    bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // The same proxy rules as everywhere in the Host: the environment the start-up step set.
    const char* proxy = https ? env_first({"https_proxy", "HTTPS_PROXY"}) : env_first({"http_proxy", "HTTP_PROXY"});
    const char* no_proxy = env_first({"no_proxy", "NO_PROXY"});
    std::wstring proxy_w = proxy ? proxy_name(proxy) : std::wstring();
    std::wstring bypass_w;
    if (no_proxy) {
        bypass_w = widen(no_proxy);
        for (auto& c : bypass_w)
            if (c == L',') c = L';';
    }
    Handle session{::WinHttpOpen(L"Quvera", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 proxy ? proxy_w.c_str() : WINHTTP_NO_PROXY_NAME,
                                 proxy && no_proxy ? bypass_w.c_str() : WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) {
        stream.on_error(error_text(::GetLastError()));
        return;
    }
    // Connecting may take 30 s as elsewhere; a streamed answer may pause long between chunks.
    ::WinHttpSetTimeouts(session.h, 30000, 30000, 300000, 0);
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    ::WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
    Handle connection{::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
    Handle req{connection.h ? ::WinHttpOpenRequest(connection.h, widen(request.method).c_str(), target.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   https ? WINHTTP_FLAG_SECURE : 0)
                            : nullptr};
    if (!req.h) {
        stream.on_error(error_text(::GetLastError()));
        return;
    }

    // A stop must end a transfer that waits on the network: closing the request handle from
    // another thread makes the blocked call return.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool closed_here = false;
    std::thread watcher([&] {
        std::unique_lock lock(m);
        while (!done) {
            if (abort.load()) {
                // The handle value stays as it is for the reader; only the closing moves here.
                ::WinHttpCloseHandle(req.h);
                closed_here = true;
                return;
            }
            cv.wait_for(lock, std::chrono::milliseconds(50));
        }
    });
    auto finish = [&](auto&& report) {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        watcher.join();
        if (closed_here) req.h = nullptr;
        report();
    };

    std::wstring headers;
    for (const auto& [k, v] : request.headers) headers += widen(k) + L": " + widen(v) + L"\r\n";
    bool ok = ::WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                   DWORD(headers.size()),
                                   request.has_body ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                                   DWORD(request.has_body ? request.body.size() : 0),
                                   DWORD(request.has_body ? request.body.size() : 0), 0) &&
              ::WinHttpReceiveResponse(req.h, nullptr);
    if (!ok) {
        DWORD code = ::GetLastError();
        return finish([&] { stream.on_error(abort.load() ? "aborted" : error_text(code)); });
    }

    HttpHead head;
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = long(status);
    DWORD raw_size = 0;
    ::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &raw_size,
                          WINHTTP_NO_HEADER_INDEX);
    if (raw_size > 0) {
        std::wstring raw(raw_size / sizeof(wchar_t), L'\0');
        if (::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                  &raw_size, WINHTTP_NO_HEADER_INDEX)) {
            raw.resize(raw_size / sizeof(wchar_t));
            parse_headers(raw, head);
        }
    }
    stream.on_head(head);

    std::string chunk(64 * 1024, '\0');
    for (;;) {
        if (abort.load()) return finish([&] { stream.on_error("aborted"); });
        DWORD got = 0;
        if (!::WinHttpReadData(req.h, chunk.data(), DWORD(chunk.size()), &got)) {
            DWORD code = ::GetLastError();
            return finish([&] { stream.on_error(abort.load() ? "aborted" : error_text(code)); });
        }
        if (got == 0) break;
        if (stream.wait_for_room) stream.wait_for_room();
        if (abort.load()) return finish([&] { stream.on_error("aborted"); });
        stream.on_chunk(std::string_view(chunk.data(), got));
    }
    finish([&] { stream.on_end(); });
}

}  // namespace qv
