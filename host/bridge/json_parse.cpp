/*
 * Reads JSON as a stream of parser events and builds the value from them, with a depth check in
 * front of every array and object. The value, the depth and the error text belong to one call, so
 * nothing carries over between parses. Failures come back as strings, whether the parser reports
 * them or the library throws.
 */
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

}  // namespace

std::expected<Json, std::string> parse_json_bounded(std::string_view text, size_t max_depth) {
    try {
        Json out;
        DepthLimitedBuilder builder(out, max_depth);
        if (Json::sax_parse(text.begin(), text.end(), &builder)) return out;
        return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace qv
