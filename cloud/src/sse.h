#pragma once
// Server-Sent Events: cutting a byte stream into the data payloads of its events.
#include <string>
#include <vector>

namespace qvc {

class SseDecoder {
public:
    // Appends a chunk and answers the data payloads of every event it completed.
    std::vector<std::string> feed(const std::string& chunk);
    size_t buffered() const { return m_buffer.size(); }

private:
    std::string m_buffer;
};

std::string sse_event(const std::string& payload);

}  // namespace qvc
