#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/states.h"
#include "app/task_runtime.h"

namespace qv {

// The application object: lives for the whole process and is reachable from every
// command handler.
class App {
public:
    ShellState& shell() { return m_shell; }
    StorageState& storage() { return m_storage; }
    TaskRuntime& runtime() { return m_runtime; }
    EventBus& events() { return m_events; }
    void emit(const std::string& name, const Json& payload) { m_events.emit(name, payload); }

    // Set-up steps run once when the application is ready (the LAN relay starts here).
    void add_setup_step(std::function<void(App&)> step) { m_setup.push_back(std::move(step)); }
    void run_setup() {
        for (auto& step : m_setup) step(*this);
    }

private:
    ShellState m_shell;
    StorageState m_storage;
    EventBus m_events;
    std::vector<std::function<void(App&)>> m_setup;
    TaskRuntime m_runtime;  // last: its workers may still touch the members above
};

}  // namespace qv
