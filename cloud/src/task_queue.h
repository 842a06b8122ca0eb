#pragma once
// The server's worker pool. Each connection holds a worker while it is open, and relay
// long polls hold theirs for up to 25 s, so the pool grows on demand up to a cap instead
// of starting a fixed small number. Past the cap, new connections wait in a bounded queue;
// when that is full the accepting thread itself waits, which stops accepting.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvc {

class GrowingPool : public httplib::TaskQueue {
public:
    GrowingPool(size_t max_threads, size_t max_pending) : m_max_threads(max_threads), m_max_pending(max_pending) {}
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();

    size_t m_max_threads, m_max_pending;
    std::mutex m_mutex;
    std::condition_variable m_has_job, m_has_room;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace qvc
