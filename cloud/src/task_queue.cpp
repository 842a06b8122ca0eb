#include "task_queue.h"

namespace qvc {

void GrowingPool::enqueue(std::function<void()> fn) {
    std::unique_lock lock(m_mutex);
    m_has_room.wait(lock, [&] { return m_jobs.size() < m_max_pending || m_stopping; });
    if (m_stopping) return;
    m_jobs.push_back(std::move(fn));
    // Idle workers already woken for earlier jobs still count as idle until they run, so
    // compare the queue with them: a job no idle worker will take gets a new thread.
    if (m_jobs.size() > m_idle && m_threads.size() < m_max_threads) m_threads.emplace_back([this] { work(); });
    m_has_job.notify_one();
}

void GrowingPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_has_job.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
        --m_idle;
        if (m_jobs.empty()) return;  // stopping and nothing left
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_has_room.notify_one();
        lock.unlock();
        job();
        lock.lock();
    }
}

void GrowingPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_has_job.notify_all();
    m_has_room.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace qvc
