#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

// Runs `task`; an exception it throws is written to the error log under `where` and goes no
// further, so no task ends the program.
void run_guarded(const std::function<void()>& task, const char* where) noexcept;

// Runs async command handlers. Handlers block (processes, network, OCR), so the pool
// grows with demand up to a bound instead of starving behind one slow task.
class TaskRuntime {
public:
    explicit TaskRuntime(size_t max_threads = 64);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

private:
    void worker();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    size_t m_max_threads;
    bool m_stopping = false;
};

}  // namespace qv
