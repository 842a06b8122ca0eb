#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/json.h"

namespace qv {

// Host events reach every connected web view. Emitting is allowed from any thread;
// a subscriber is called on the emitting thread and must only queue the event, so
// the events of one emitter keep their order.
class EventBus {
public:
    using Subscriber = std::function<void(const std::string& name, const Json& payload)>;

    int subscribe(Subscriber fn);
    void unsubscribe(int id);
    void emit(const std::string& name, const Json& payload);

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::shared_ptr<Subscriber>>> m_subscribers;
    int m_next_id = 1;
};

// Marks the calling thread as one that must never wait for a slow Page (a server's I/O
// thread, which would stall every other client): what it emits is queued at once, and a Page
// too far behind to take it is disconnected instead.
void mark_thread_never_waits();
bool thread_never_waits();

}  // namespace qv
