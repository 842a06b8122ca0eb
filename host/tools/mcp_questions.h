#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "bridge/json.h"

namespace qv::tools {

// Questions servers put to the user, waiting for the Page's answer. Bounded: when the Page
// answers none, the oldest is cancelled to make room, so the server hears back either way.
class McpQuestions {
public:
    using Answer = std::function<void(Json result)>;
    explicit McpQuestions(size_t capacity = 16) : m_capacity(capacity) {}

    // The id the Page answers with.
    std::string add(Answer answer);
    // False for an id that is not waiting (answered already, or cancelled).
    bool answer(const std::string& id, Json result);

private:
    std::mutex m_lock;
    std::deque<std::pair<std::string, Answer>> m_waiting;
    size_t m_capacity;
    uint64_t m_next = 0;
};

}  // namespace qv::tools
