#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace qv::tools {

// Hands lines from a reader thread to one waiting call. Bounded: a server that floods
// its output makes the reader wait instead of growing the queue.
class LineChannel {
public:
    enum class Got { Line, Timeout, Closed };

    explicit LineChannel(size_t capacity = 256) : m_capacity(capacity) {}

    // False when the receiving side is gone (the reader should stop).
    bool send(std::string line);
    void close_sender();
    Got receive(std::chrono::steady_clock::time_point deadline, std::string& out);
    void drop_receiver();
    bool receiver_gone();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    size_t m_capacity;
    bool m_sender_closed = false;
    bool m_receiver_gone = false;
};

}  // namespace qv::tools
