#include "app/events.h"

#include <algorithm>

namespace qv {
namespace {
thread_local bool t_never_waits = false;
}  // namespace

void mark_thread_never_waits() { t_never_waits = true; }
bool thread_never_waits() { return t_never_waits; }

int EventBus::subscribe(Subscriber fn) {
    std::lock_guard guard(m_lock);
    int id = m_next_id++;
    m_subscribers.emplace_back(id, std::make_shared<Subscriber>(std::move(fn)));
    return id;
}

void EventBus::unsubscribe(int id) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_subscribers, [id](const auto& s) { return s.first == id; });
}

void EventBus::emit(const std::string& name, const Json& payload) {
    // Copied under the lock and called after its release, so a subscriber may itself subscribe,
    // unsubscribe or emit without deadlock. One removed meanwhile may still get this event.
    std::vector<std::shared_ptr<Subscriber>> targets;
    {
        std::lock_guard guard(m_lock);
        for (const auto& s : m_subscribers) targets.push_back(s.second);
    }
    for (const auto& fn : targets) (*fn)(name, payload);
}

}  // namespace qv
