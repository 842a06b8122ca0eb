#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Where GTK work and waits happen. GTK belongs to one thread: the desktop window's UI
// thread, or (browser mode, no window) a private GTK thread started on first use.
namespace qv::platform::gtk {

// Whether the caller runs the default GLib main loop (the window's UI thread).
bool on_ui_thread();

// A value produced on another thread; shared so a late producer never writes into a
// caller that already gave up.
template <typename T>
class Pending {
public:
    void set(T value) {
        {
            std::lock_guard guard(m_lock);
            m_value = std::move(value);
        }
        m_ready.notify_all();
    }
    // Never called on the UI thread: commands run on workers, and a wait there would freeze
    // the window (or, with a nested loop, run other work inside this one).
    std::optional<T> wait(std::chrono::milliseconds timeout) {
        std::unique_lock guard(m_lock);
        if (!m_ready.wait_for(guard, timeout, [this] { return m_value.has_value(); })) return std::nullopt;
        return std::move(m_value);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

enum class Outcome { Done, NoDisplay, Timeout };

// Runs `job` on the GTK thread and waits up to `timeout` for it (on the GTK thread itself it
// runs at once). The job must own what it touches (it may finish after a timeout) and must
// not wait: what it asks for comes back through callbacks.
Outcome run(std::function<void()> job, std::chrono::milliseconds timeout);

}  // namespace qv::platform::gtk
