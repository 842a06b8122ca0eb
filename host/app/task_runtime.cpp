#include "app/task_runtime.h"

#include <cstdio>
#include <exception>

namespace qv {

void run_guarded(const std::function<void()>& task, const char* where) noexcept {
    // An exception that left a worker thread would end the whole program; a task's failure is
    // the task's alone.
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[%s] a task failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "[%s] a task failed\n", where);
    }
}

TaskRuntime::TaskRuntime(size_t max_threads) : m_max_threads(max_threads) {}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::lock_guard guard(m_lock);
    m_queue.push_back(std::move(task));
    if (m_idle == 0 && m_threads.size() < m_max_threads)
        m_threads.emplace_back([this] { worker(); });
    else
        m_wake.notify_one();
}

void TaskRuntime::worker() {
    std::unique_lock guard(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) return;  // stopping
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        run_guarded(task, "runtime");
        task = nullptr;  // what the task held goes before the lock is taken again
        guard.lock();
    }
}

}  // namespace qv
