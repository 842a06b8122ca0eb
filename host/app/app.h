#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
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

    // Pages come and go (a reload, a new document, a browser tab that reconnects). Only the
    // newest one counts: watchers hear when a new Page opens and when the newest one closes,
    // never when an older one closes late after its successor opened.
    void on_page_change(std::function<void()> watcher) { m_page_watchers.push_back(std::move(watcher)); }
    uint64_t page_opened() {
        uint64_t id = ++m_newest_page;
        for (auto& w : m_page_watchers) w();
        return id;
    }
    void page_closed(uint64_t id) {
        if (id != m_newest_page.load()) return;
        for (auto& w : m_page_watchers) w();
    }

    // State a domain keeps for the whole run (its sessions, its caches), made on first use.
    // The domains sit above this library, so the App holds them without naming their types.
    template <class T>
    T& domain_state() {
        std::lock_guard guard(m_domain_lock);
        auto& slot = m_domain_states[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // Steps run once when the program ends normally (servers it started are stopped here).
    void add_shutdown_step(std::function<void()> step) {
        std::lock_guard guard(m_domain_lock);
        m_shutdown.push_back(std::move(step));
    }
    void run_shutdown() {
        std::vector<std::function<void()>> steps;
        {
            std::lock_guard guard(m_domain_lock);
            steps.swap(m_shutdown);
        }
        for (auto& step : steps) step();
    }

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
    // Registered before any Page connects, so the list itself is never written concurrently.
    std::vector<std::function<void()>> m_page_watchers;
    std::atomic<uint64_t> m_newest_page{0};
    std::mutex m_domain_lock;
    std::map<std::type_index, std::shared_ptr<void>> m_domain_states;
    std::vector<std::function<void()>> m_shutdown;
    TaskRuntime m_runtime;  // last: its workers may still touch the members above
};

}  // namespace qv
