#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qv::tools {

// The last lines a server wrote to its error output, and its log messages: what the
// settings page shows when a server fails. Bounded in lines and in line length.
class LogTail {
public:
    explicit LogTail(size_t max_lines = 400, size_t max_line = 2000) : m_max_lines(max_lines), m_max_line(max_line) {}

    void add(std::string line) {
        if (line.size() > m_max_line) line = line.substr(0, m_max_line) + "…";
        std::lock_guard guard(m_lock);
        m_lines.push_back(std::move(line));
        while (m_lines.size() > m_max_lines) m_lines.pop_front();
    }
    std::vector<std::string> last(size_t n) {
        std::lock_guard guard(m_lock);
        size_t from = m_lines.size() > n ? m_lines.size() - n : 0;
        return {m_lines.begin() + long(from), m_lines.end()};
    }

private:
    std::mutex m_lock;
    std::deque<std::string> m_lines;
    size_t m_max_lines, m_max_line;
};

}  // namespace qv::tools
