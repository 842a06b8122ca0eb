#include "bridge/json_parse.h"

namespace qv {
namespace {

// Builds the value through the library's own builder, counting open arrays and objects
// on the way: the text is refused at the first bracket past the limit.
class DepthLimitedBuilder {
public:
    // The wrapped builder writes straight into `out`, which must outlive this object. The false
    // turns off the exceptions it would raise for parse errors.
    DepthLimitedBuilder(Json& out, size_t max_depth) : m_builder(out, false), m_max_depth(max_depth) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool v) { return m_builder.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return m_builder.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return m_builder.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) { return m_builder.number_float(v, text); }
    bool string(Json::string_t& v) { return m_builder.string(v); }
    bool binary(Json::binary_t& v) { return m_builder.binary(v); }
    bool key(Json::string_t& v) { return m_builder.key(v); }
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object() { return leave() && m_builder.end_object(); }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() { return leave() && m_builder.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        m_error = e.what();
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    // Runs before the library's builder sees the bracket. With a limit of 2, the third "[" of
    // "[[[" makes the depth 3 and returns false, which stops the parser before a third array
    // exists.
    bool enter() {
        if (++m_depth <= m_max_depth) return true;
        m_error = kJsonTooDeep;
        return false;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    size_t m_max_depth;
    size_t m_depth = 0;
    std::string m_error;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at` (which holds the backslash), or -1.
int escaped_unit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    if (text.find("\\u") == std::string_view::npos) return std::nullopt;
    std::string out;
    size_t copied = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        int unit = escaped_unit(text, i);
        if (unit < 0) {
            ++i;  // another escape: its second character is never a quote or an escape
            continue;
        }
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
            i += 11;  // a whole pair
            continue;
        }
        if (is_high(unit) || is_low(unit)) {
            out.append(text, copied, i - copied);
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 5;
    }
    if (copied == 0) return std::nullopt;
    out.append(text, copied);
    return out;
}

namespace {

// Reads nothing but the top-level object's "id", at any depth of the rest and up to the first
// syntax error: enough to answer a message that cannot be read as a whole.
class IdFinder {
public:
    std::optional<Json> id;

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
    bool string(Json::string_t& v) { return scalar(Json(v)); }
    bool binary(Json::binary_t&) { return scalar(Json(nullptr)); }
    bool key(Json::string_t& v) {
        m_at_id = m_depth == 1 && v == "id";
        return true;
    }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool scalar(Json v) {
        if (m_at_id && m_depth == 1 && !id) id = std::move(v);
        m_at_id = false;
        return true;
    }
    bool enter() {
        m_at_id = false;
        ++m_depth;
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }
    size_t m_depth = 0;
    bool m_at_id = false;
};

}  // namespace

std::optional<Json> top_level_id(std::string_view text) {
    try {
        auto mended = mend_lone_surrogates(text);
        if (mended) text = *mended;
        IdFinder finder;
        Json::sax_parse(text.begin(), text.end(), &finder);
        if (finder.id && (finder.id->is_number_integer() || finder.id->is_string())) return finder.id;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::expected<Json, std::string> parse_json_bounded(std::string_view text, size_t max_depth) {
    try {
        // JavaScript strings may hold half a surrogate pair, which JSON.stringify writes as an
        // escape; the library refuses those, so they become U+FFFD first.
        auto mended = mend_lone_surrogates(text);
        if (mended) text = *mended;
        Json out;
        DepthLimitedBuilder builder(out, max_depth);
        if (Json::sax_parse(text.begin(), text.end(), &builder)) return out;
        return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace qv
