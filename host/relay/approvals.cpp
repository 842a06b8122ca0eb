/*
 * Keeps the open permission requests and a short record of how they ended. post() adds a request;
 * close(), close_all() or decide() takes it down and records the outcome under the same lock, so
 * of two competing answers the first wins. snapshot() copies both lists in one locked step, so a
 * request is not seen as open and closed at once.
 */
#include "relay/approvals.h"

#include <algorithm>

namespace qv::relay {

bool valid_approval_id(std::string_view id) {
    if (id.size() < 16 || id.size() > 128) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool ApprovalBoard::post(const std::string& id, const Json& request) {
    if (!valid_approval_id(id) || !request.is_object()) return false;
    // Invalid UTF-8 is replaced while measuring, as the default handler would throw.
    if (request.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxRequestBytes) return false;
    std::lock_guard guard(m_lock);
    // Posting an open id again succeeds, even on a full board, and keeps the first request.
    if (std::ranges::any_of(m_open, [&](const Open& o) { return o.id == id; })) return true;
    if (m_open.size() >= kCapacity) return false;
    Json shown = request;
    // Overwrites any "id" the request brought, so the phone sees the id that decide() looks up.
    shown["id"] = id;
    m_open.push_back({id, std::move(shown)});
    return true;
}

// The caller must hold m_lock; locking it again here would be undefined.
void ApprovalBoard::remember_locked(const std::string& id, std::string_view decision, std::string_view by) {
    m_outcomes.push_back(Json{{"id", id}, {"decision", decision}, {"by", by}});
    while (m_outcomes.size() > kOutcomesKept) m_outcomes.pop_front();
}

void ApprovalBoard::close(const std::string& id, std::string_view decision, std::string_view by) {
    std::lock_guard guard(m_lock);
    auto it = std::ranges::find(m_open, id, &Open::id);
    // A request the phone already took has its outcome on record.
    if (it == m_open.end()) return;
    m_open.erase(it);
    remember_locked(id, decision, by);
}

void ApprovalBoard::close_all() {
    std::lock_guard guard(m_lock);
    for (const auto& o : m_open) remember_locked(o.id, "deny", "desktop");
    m_open.clear();
}

bool ApprovalBoard::decide(const std::string& id, std::string_view decision) {
    if (decision != "allow" && decision != "deny") return false;
    {
        // The lock ends with this block, so m_emit may call back into the board without deadlock.
        std::lock_guard guard(m_lock);
        auto it = std::ranges::find(m_open, id, &Open::id);
        if (it == m_open.end()) return false;
        m_open.erase(it);
        remember_locked(id, decision, "phone");
    }
    try {
        m_emit(id, decision);
    } catch (...) {
        // No Page listens: its turn is gone, and with it the request.
    }
    return true;
}

Json ApprovalBoard::snapshot() const {
    std::lock_guard guard(m_lock);
    Json open = Json::array();
    for (const auto& o : m_open) open.push_back(o.request);
    Json outcomes = Json::array();
    for (const auto& o : m_outcomes) outcomes.push_back(o);
    return Json{{"ok", true}, {"approvals", std::move(open)}, {"closed", std::move(outcomes)}};
}

}  // namespace qv::relay
