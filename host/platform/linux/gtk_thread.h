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

// Waits up to `timeout` for `wait_slice` (which waits a short while itself) to report
// done; on the UI thread the main loop keeps turning in between, so the window never
// freezes.
bool wait_responsive(const std::function<bool(std::chrono::milliseconds)>& wait_slice,
                     std::chrono::milliseconds timeout);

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
    std::optional<T> wait(std::chrono::milliseconds timeout) {
        bool done = wait_responsive(
            [this](std::chrono::milliseconds slice) {
                std::unique_lock guard(m_lock);
                return m_ready.wait_for(guard, slice, [this] { return m_value.has_value(); });
            },
            timeout);
        if (!done) return std::nullopt;
        std::lock_guard guard(m_lock);
        return std::move(m_value);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

enum class Outcome { Done, NoDisplay, Timeout };

// Runs `job` on the GTK thread and waits up to `timeout` for it. The job must own what it
// touches (it may finish after a timeout).
Outcome run(std::function<void()> job, std::chrono::milliseconds timeout);

}  // namespace qv::platform::gtk
