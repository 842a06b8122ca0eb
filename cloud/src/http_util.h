#pragma once
// Small helpers shared by the route files: JSON answers, bearer tokens, bounded bodies.
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qvc {

using Json = nlohmann::json;

void reply_json(httplib::Response& res, int status, const Json& body);
// { "message": text } plus any extra fields, the failure shape every client reads.
void reply_error(httplib::Response& res, int status, const std::string& message, Json extra = Json::object());

// The token of "Authorization: Bearer <token>", or "" when absent.
std::string bearer_token(const httplib::Request& req);

// A JSON object body, or nullopt when the body is not one.
std::optional<Json> json_object_body(const std::string& body);

// Reads a non-multipart body through a content reader, stopping past `limit` bytes.
// nullopt when the body was too large or the connection failed.
std::optional<std::string> read_body(const httplib::ContentReader& reader, size_t limit);

std::string html_escape(const std::string& text);
std::string url_decode(const std::string& text);
// Fields of an application/x-www-form-urlencoded body (first value of each name).
std::map<std::string, std::string> parse_form(const std::string& body);

// Counts UTF-8 characters (code points) of valid text; invalid bytes count one each.
size_t utf8_length(const std::string& text);
bool valid_utf8(const std::string& text);
std::string trim(const std::string& text);

// The picture type its first bytes show (JPEG, PNG, WebP), or nullopt.
std::optional<std::string> image_mime(const std::string& bytes);

// Bounds how many requests of one kind run at once; over the bound the caller refuses.
class Gate {
public:
    explicit Gate(int limit) : m_limit(limit) {}
    bool try_enter();
    void leave();

private:
    std::mutex m_mutex;
    int m_limit;
    int m_inside = 0;
};

class GatePass {
public:
    explicit GatePass(Gate& gate) : m_gate(gate), m_ok(gate.try_enter()) {}
    ~GatePass() {
        if (m_ok) m_gate.leave();
    }
    explicit operator bool() const { return m_ok; }

private:
    Gate& m_gate;
    bool m_ok;
};

}  // namespace qvc
