/*
 * Turns a text stream arriving in arbitrary pieces into event payloads, and frames a payload for
 * sending. feed keeps an unfinished event in m_buffer until a blank line ends it, so one call may
 * return none, one or several payloads. Chunks must be fed in stream order.
 */
#include "sse.h"

namespace qvc {

std::vector<std::string> SseDecoder::feed(const std::string& chunk) {
    size_t scan_from = m_buffer.empty() ? 0 : m_buffer.size() - 1;
    m_buffer += chunk;
    // CR LF becomes LF; a CR at the very end waits for the next chunk.
    std::string normalised;
    normalised.reserve(m_buffer.size());
    for (size_t i = 0; i < m_buffer.size(); ++i) {
        if (m_buffer[i] == '\r' && i + 1 < m_buffer.size() && m_buffer[i + 1] == '\n') continue;
        normalised += m_buffer[i];
    }
    m_buffer.swap(normalised);
    (void)scan_from;

    std::vector<std::string> out;
    size_t pos;
    while ((pos = m_buffer.find("\n\n")) != std::string::npos) {
        std::string event = m_buffer.substr(0, pos);
        m_buffer.erase(0, pos + 2);
        std::string data;
        bool has_data = false;
        size_t start = 0;
        while (start <= event.size()) {
            size_t end = event.find('\n', start);
            std::string line = event.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.starts_with("data:")) {
                size_t v = 5;
                while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
                // Lines "data: a" and "data: b" in one event give a single payload with a line
                // break between a and b.
                if (has_data) data += '\n';
                data += line.substr(v);
                has_data = true;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Events without a data line, such as comment pings, yield nothing.
        if (has_data) out.push_back(std::move(data));
    }
    return out;
}

std::string sse_event(const std::string& payload) { return "data: " + payload + "\n\n"; }

}  // namespace qvc
