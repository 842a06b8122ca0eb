#include "relay/inbox.h"

namespace qv::relay {

void TaskInbox::emit(const std::string& body) {
    try {
        m_emit(body);
    } catch (...) {
        // A Page that cannot take the event loses this task; the relay goes on.
    }
}

void TaskInbox::deliver(std::string body) {
    std::lock_guard guard(m_lock);
    if (m_ready)
        emit(body);
    else if (m_pending.size() < kCapacity)
        m_pending.push_back(std::move(body));
}

void TaskInbox::mark_ready() {
    std::lock_guard guard(m_lock);
    m_ready = true;
    while (!m_pending.empty()) {
        emit(m_pending.front());
        m_pending.pop_front();
    }
}

void TaskInbox::mark_unready() {
    std::lock_guard guard(m_lock);
    m_ready = false;
}

}  // namespace qv::relay
