#include "app/strand.h"

#include "app/task_runtime.h"

namespace qv {

void Strand::post(std::function<void()> job) {
    {
        std::lock_guard guard(m_state->lock);
        m_state->jobs.push_back(std::move(job));
        if (m_state->running) return;
        m_state->running = true;
    }
    m_runtime.spawn([state = m_state] { drain(state); });
}

void Strand::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(state->lock);
            if (state->jobs.empty()) {
                state->running = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        run_guarded(job, "strand");
    }
}

}  // namespace qv
