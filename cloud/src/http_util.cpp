/*
 * Supplies route code with JSON replies, request parsing, text checks and a cap on concurrent
 * work. reply_error builds on reply_json, bearer_token on trim, parse_form on url_decode, and both
 * UTF-8 functions on utf8_seq. Malformed input is reported through an empty or nullopt result, or
 * kept literally in url_decode, and not by an exception. Only Gate keeps state between calls,
 * guarded by its own mutex.
 */
#include "http_util.h"

namespace qvc {

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // With the default handler dump() throws on invalid UTF-8; replace puts U+FFFD in its place,
    // so text from outside cannot break the reply.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& message, Json extra) {
    extra["message"] = message;
    // A caller may pass its own "ok" in extra and it is kept, while a "message" there is
    // overwritten.
    if (!extra.contains("ok")) extra["ok"] = false;
    reply_json(res, status, extra);
}

std::string bearer_token(const httplib::Request& req) {
    std::string value = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The match is case-sensitive, and a header holding nothing after the prefix counts as no
    // token.
    if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return {};
    return trim(value.substr(prefix.size()));
}

std::optional<Json> json_object_body(const std::string& body) {
    // The false argument turns parse exceptions off; bad JSON comes back as a discarded value.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::optional<std::string> read_body(const httplib::ContentReader& reader, size_t limit) {
    std::string body;
    bool too_big = false;
    bool ok = reader([&](const char* data, size_t len) {
        // Checked before appending, so the buffer never grows past limit; a body of exactly limit
        // bytes is accepted. Returning false stops the reader.
        if (body.size() + len > limit) {
            too_big = true;
            return false;
        }
        body.append(data, len);
        return true;
    });
    if (!ok || too_big) return std::nullopt;
    return body;
}

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string url_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%41" gives 0x41, the letter A, and i skips the two digits. The isxdigit checks keep
            // stoi from throwing; an incomplete escape such as "%4" at the end is copied as it
            // stands.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    // pos may equal the size after a trailing '&'. That pass sees an empty pair, stores nothing
    // and ends the loop.
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = pair.find('=');
        // Decoding comes after splitting, so an encoded %26 or %3D stays part of its field.
        // Without '=' the whole pair is the key and the value is empty.
        std::string key = url_decode(pair.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
        // emplace leaves an existing key alone, which is how the first value wins.
        if (!key.empty()) out.emplace(key, value);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return out;
}

namespace {
// Length of the UTF-8 sequence starting at i, or 0 when it is not a valid one.
size_t utf8_seq(const std::string& s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3;
    // 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x80 matches none and gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}
}  // namespace

size_t utf8_length(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        size_t n = utf8_seq(text, i);
        // Stepping at least one byte keeps the loop moving past invalid input.
        i += n ? n : 1;
    }
    return count;
}

bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_seq(text, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string trim(const std::string& text) {
    auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

std::optional<std::string> image_mime(const std::string& bytes) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    // A RIFF file has a 4-byte size after its tag, so the format name sits at offset 8. RIFF alone
    // would also match WAV or AVI.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return std::nullopt;
}

bool Gate::try_enter() {
    std::lock_guard lock(m_mutex);
    if (m_inside >= m_limit) return false;
    ++m_inside;
    return true;
}

// Call once for each try_enter that returned true, as GatePass does; an extra call would let the
// count drop below the real number inside.
void Gate::leave() {
    std::lock_guard lock(m_mutex);
    --m_inside;
}

}  // namespace qvc
