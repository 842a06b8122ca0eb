#include "webview/transport.h"

#include "app/events.h"
#include "storage/utf8.h"

namespace qv {
namespace {

// Set per thread, not per Outbox: a marked thread skips the wait on every Outbox.
thread_local bool t_drains = false;

// JSON text of valid UTF-8: runs that need no escape are copied whole, which is what makes a
// large text answer (a 2 MiB file) cheap; the library's writer looks at every byte.
void escape_into(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Start of the stretch not yet copied. For a"b, the quote at index 1 flushes a, writes the
    // escape and moves run to 2; the append after the loop adds b.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
        // control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(text, run);
    out += '"';
}

void key_into(std::string& out, const std::string& key) {
    if (is_valid_utf8(key)) return escape_into(out, key);
    out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Serializes straight onto the end of `out`, into memory reserved for it. Lists and objects
// are walked here too, so the text inside them (a log of thousands of lines) takes the same
// fast path as a single text answer.
void dump_into(std::string& out, const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // A string that is not valid UTF-8 falls through to the library writer below, which
        // replaces the bad bytes instead of throwing. Numbers, booleans and null end there as
        // well.
        if (is_valid_utf8(text)) return escape_into(out, text);
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            dump_into(out, item);
        }
        out += ']';
        return;
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ',';
            first = false;
            key_into(out, key);
            out += ':';
            dump_into(out, item);
        }
        out += '}';
        return;
    }
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

}  // namespace

std::string encode_reply(const Json& id, const Result& result) {
    if (!result) {
        Json out = {{"k", "reply"}, {"id", id}, {"ok", false}, {"error", result.error()}};
        return out.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    const Json& value = *result;
    std::string out;
    // Room for the envelope plus an eighth more than the text for escapes: 800 bytes of text
    // reserve 96 + 900 = 996.
    out.reserve(96 + (value.is_string() ? value.get_ref<const std::string&>().size() / 8 * 9 : 0));
    out += R"({"k":"reply","id":)";
    dump_into(out, id);
    out += R"(,"ok":true,"value":)";
    dump_into(out, value);
    out += '}';
    return out;
}

std::string encode_event(const std::string& name, const Json& payload) {
    std::string out = R"({"k":"event","event":)";
    dump_into(out, Json(name));
    out += R"(,"payload":)";
    dump_into(out, payload);
    out += '}';
    return out;
}

std::string encode_message(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

Outbox::Outbox(std::function<void()> wake, size_t room) : m_wake(std::move(wake)), m_room(room) {}

bool Outbox::push(std::string message) {
    bool was_empty = false, let_go = false;
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return false;
        // A producer that may not wait finds a Page this far behind: the Page is let go (its
        // shell reconnects and reloads its state), never the producer held.
        if (thread_never_waits() && m_queued + m_in_flight + message.size() > kHardRoomFactor * m_room) {
            m_closed = true;
            m_queue.clear();
            m_queued = 0;
            let_go = true;
        } else {
            was_empty = m_queue.empty();
            m_queued += message.size();
            m_queue.push_back(std::move(message));
        }
    }
    if (let_go) {
        m_roomy.notify_all();
        m_wake();  // the shell's writer sees the outbox closed and ends the connection
        return false;
    }
    if (was_empty) m_wake();
    return true;
}

void Outbox::wait_for_room() {
    if (t_drains || thread_never_waits()) return;
    std::unique_lock guard(m_lock);
    m_roomy.wait(guard, [this] { return m_closed || m_queued + m_in_flight < m_room; });
}

std::deque<std::string> Outbox::take(size_t max_bytes) {
    std::lock_guard guard(m_lock);
    std::deque<std::string> batch;
    size_t taken = 0;
    // The first message is taken whatever its size, or one larger than max_bytes would block the
    // queue for good. With a limit of 100 and sizes 150 and 20, the first batch is the 150 alone.
    while (!m_queue.empty() && (batch.empty() || taken + m_queue.front().size() <= max_bytes)) {
        taken += m_queue.front().size();
        batch.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    m_queued -= taken;
    // Moved from one count to the other in the same locked step, so the total does not dip while a
    // batch is being sent.
    m_in_flight += taken;
    return batch;
}

void Outbox::delivered(size_t bytes) {
    {
        std::lock_guard guard(m_lock);
        // Clamped because the count is unsigned and would wrap to a huge value, leaving producers
        // waiting.
        m_in_flight -= std::min(bytes, m_in_flight);
    }
    m_roomy.notify_all();
}

void Outbox::close() {
    {
        std::lock_guard guard(m_lock);
        // m_closed releases the waiters even if in-flight bytes are never reported as delivered.
        m_closed = true;
        m_queue.clear();
        m_queued = 0;
    }
    m_roomy.notify_all();
}

bool Outbox::closed() const {
    std::lock_guard guard(m_lock);
    return m_closed;
}

size_t Outbox::backlog() const {
    std::lock_guard guard(m_lock);
    return m_queued + m_in_flight;
}

void Outbox::mark_drain_thread() { t_drains = true; }

void OutboxTransport::reply(const Json& id, Result result) { m_outbox->push(encode_reply(id, result)); }

void OutboxTransport::event(const std::string& name, const Json& payload) {
    m_outbox->push(encode_event(name, payload));
}

void OutboxTransport::send(const Json& message) { m_outbox->push(encode_message(message)); }

}  // namespace qv
