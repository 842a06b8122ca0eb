/*
 * Finds the end of an HTTP request head and picks out the few values the relay uses. A caller
 * first asks head_length() whether the buffered bytes hold a whole head, then gives just those
 * bytes to parse_head(). Malformed input raises no error of its own here: missing or unreadable
 * parts become defaults.
 */
#include "relay/request.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "storage/utf8.h"

namespace qv::relay {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::vector<std::string_view> lines_of(std::string_view head) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The `<=` yields one last, possibly empty, line after the final newline, so even an empty
    // head gives one line and lines.front() has something to return.
    while (start <= head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A decimal number with an optional leading "+"; anything else reads as 0.
uint64_t read_length(std::string_view text) {
    text = trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text and overflow count as unreadable too: " +12" gives 12, but "12a" gives 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

std::optional<size_t> head_length(std::string_view buffer, size_t searched_from) {
    // The blank line may be split between two reads, so the search steps back three bytes. If 20
    // bytes ended in CR LF CR, it resumes at 17, matches there and returns 21.
    size_t from = searched_from >= 3 ? searched_from - 3 : 0;
    size_t at = buffer.find("\r\n\r\n", from);
    if (at == std::string_view::npos) return std::nullopt;
    return at + 4;
}

RequestHead parse_head(std::string_view raw) {
    // The lines and words below are views into this string, so it has to live until the results
    // are copied into `head`.
    std::string text = utf8_lossy(std::string(raw));
    auto lines = lines_of(text);
    RequestHead head;

    std::string_view request_line = lines.front();
    auto next_word = [&request_line]() {
        while (!request_line.empty() && is_space(request_line.front())) request_line.remove_prefix(1);
        size_t n = 0;
        while (n < request_line.size() && !is_space(request_line[n])) ++n;
        std::string_view word = request_line.substr(0, n);
        request_line.remove_prefix(n);
        return word;
    };
    head.method = next_word();
    std::string_view path = next_word();
    if (path.empty()) path = "/";
    head.path = path.substr(0, path.find('?'));

    bool have_length = false, have_key = false;
    for (std::string_view line : lines) {
        std::string low = lower(line);
        // The first matching header wins; later duplicates are ignored.
        if (!have_length && low.starts_with("content-length:")) {
            have_length = true;
            head.content_length = read_length(std::string_view(low).substr(low.find(':') + 1));
        }
        if (!have_key && low.starts_with(kPairHeader) && low.size() > kPairHeader.size() &&
            low[kPairHeader.size()] == ':') {
            have_key = true;
            // Taken from the original line, not the lowercased one, because the key is
            // case-sensitive. Lowercasing works byte by byte, so offsets agree in both.
            head.pair_key = trim(line.substr(kPairHeader.size() + 1));
        }
    }
    return head;
}

}  // namespace qv::relay
