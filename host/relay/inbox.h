#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace qv::relay {

// Phone tasks on their way to the Page. Until the Page says it listens, tasks wait
// here (a few only: a phone that keeps posting must not grow the Host without bound).
class TaskInbox {
public:
    using Emit = std::function<void(const std::string& body)>;
    static constexpr size_t kCapacity = 50;

    explicit TaskInbox(Emit emit) : m_emit(std::move(emit)) {}

    // Hands the task on at once when the Page is ready, else keeps it while there is room.
    void deliver(std::string body);
    // Marks the Page ready and hands on every kept task, oldest first.
    void mark_ready();
    // The Page that listened is gone (a reload, a new document): tasks wait again until the
    // next one says it listens, so none is handed to a Page that has no listener yet.
    void mark_unready();

private:
    void emit(const std::string& body);

    Emit m_emit;
    // Held across the ready test and the flush, so a task is either kept before the
    // flush or handed on directly, never lost between the two.
    std::mutex m_lock;
    bool m_ready = false;
    std::deque<std::string> m_pending;
};

}  // namespace qv::relay
