/*
 * Holds reply callbacks under ids q1, q2 and so on, oldest first: add or answer takes a callback
 * out under m_lock, then runs it with the lock released, so a slow one holds up no other caller.
 */
#include "tools/mcp_questions.h"

#include <algorithm>

namespace qv::tools {

std::string McpQuestions::add(Answer answer) {
    Answer dropped;
    std::string id;
    {
        std::lock_guard guard(m_lock);
        id = "q" + std::to_string(++m_next);
        m_waiting.emplace_back(id, std::move(answer));
        // With the default capacity of 16, a 17th waiting question pushes out the first.
        if (m_waiting.size() > m_capacity) {
            dropped = std::move(m_waiting.front().second);
            m_waiting.pop_front();
        }
    }
    if (dropped) dropped({{"action", "cancel"}});
    return id;
}

bool McpQuestions::answer(const std::string& id, Json result) {
    Answer found;
    {
        std::lock_guard guard(m_lock);
        auto it = std::ranges::find(m_waiting, id, &std::pair<std::string, Answer>::first);
        if (it == m_waiting.end()) return false;
        found = std::move(it->second);
        m_waiting.erase(it);
    }
    // Only what the protocol allows goes back to the server.
    auto action = result.is_object() ? result.value("action", std::string()) : std::string();
    // A missing or unknown action, or a result that is no object, goes back as cancel.
    if (action != "accept" && action != "decline") action = "cancel";
    Json reply = {{"action", action}};
    if (action == "accept" && result.contains("content") && result["content"].is_object())
        reply["content"] = result["content"];
    found(std::move(reply));
    return true;
}

}  // namespace qv::tools
