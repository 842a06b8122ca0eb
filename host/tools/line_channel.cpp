/*
 * The hand-over is one deque under one mutex, and both sides wait on the same condition variable,
 * so a change of state wakes all waiters and each checks its own condition again.
 */
#include "tools/line_channel.h"

namespace qv::tools {

bool LineChannel::send(std::string line) {
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return m_receiver_gone || m_lines.size() < m_capacity; });
    if (m_receiver_gone) return false;
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
    return true;
}

void LineChannel::close_sender() {
    std::lock_guard guard(m_lock);
    m_sender_closed = true;
    m_changed.notify_all();
}

LineChannel::Got LineChannel::receive(std::chrono::steady_clock::time_point deadline, std::string& out) {
    std::unique_lock guard(m_lock);
    if (!m_changed.wait_until(guard, deadline, [&] { return !m_lines.empty() || m_sender_closed; }))
        return Got::Timeout;
    // Lines queued before close_sender are still handed out; Closed is reported once the queue is
    // empty.
    if (m_lines.empty()) return Got::Closed;
    out = std::move(m_lines.front());
    m_lines.pop_front();
    m_changed.notify_all();
    return Got::Line;
}

void LineChannel::drop_receiver() {
    std::lock_guard guard(m_lock);
    m_receiver_gone = true;
    m_lines.clear();
    // Wakes a sender blocked on a full queue, whose send then returns false.
    m_changed.notify_all();
}

bool LineChannel::receiver_gone() {
    std::lock_guard guard(m_lock);
    return m_receiver_gone;
}

}  // namespace qv::tools
