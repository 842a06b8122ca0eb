#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/task_runtime.h"

namespace qv {

// Jobs that must run one after another in the order they were posted, on the runtime's
// workers rather than on a thread of their own. Copies share one queue.
class Strand {
public:
    explicit Strand(TaskRuntime& runtime) : m_runtime(runtime), m_state(std::make_shared<State>()) {}

    void post(std::function<void()> job);

private:
    struct State {
        std::mutex lock;
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };
    static void drain(const std::shared_ptr<State>& state);

    TaskRuntime& m_runtime;
    std::shared_ptr<State> m_state;
};

}  // namespace qv
