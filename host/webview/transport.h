#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/json.h"

namespace qv {

// How one connected Page is reached; each shell implements it. Any thread may call it.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void reply(const Json& id, Result result) = 0;
    virtual void event(const std::string& name, const Json& payload) = 0;
    // Any other message: the parts of a running fetch (fetch-head, -chunk, -end, -error), notices.
    virtual void send(const Json& message) = 0;
    // Returns once the Page has room for more, or the Page is gone. Producers that may wait
    // (a shell's output reader, a download, a fetch stream) call it before they send.
    virtual void wait_for_room() = 0;
};

// Messages on their way to one Page, with the one queueing policy of every shell: nothing is
// dropped — not a process's "exit", not a download's last event — and the queue stays bounded
// because producers wait while the Page is behind, which in turn makes a chatty child wait on
// its pipe. The threads that drain never wait, or nothing would drain.
class Outbox {
public:
    // `wake` asks the shell to drain; it is called when a message arrives in an empty queue.
    explicit Outbox(std::function<void()> wake, size_t room = kRoom);

    // False once closed (the message is dropped with the Page it was for). A thread that never
    // waits closes it when the Page has fallen too far behind.
    bool push(std::string message);
    void wait_for_room();
    // Up to `max_bytes` of queued messages (always at least one when any is queued); they
    // keep counting against the room until delivered().
    std::deque<std::string> take(size_t max_bytes);
    void delivered(size_t bytes);
    // The Page is gone: queued messages are dropped and every waiter goes on.
    void close();
    bool closed() const;
    size_t backlog() const;

    // Marks the calling thread as one that drains outboxes, so it never waits for room.
    static void mark_drain_thread();
    static constexpr size_t kRoom = 8u << 20;
    // How far past its room a thread that never waits may fill the queue before the Page is
    // disconnected.
    static constexpr size_t kHardRoomFactor = 2;

private:
    std::function<void()> m_wake;
    const size_t m_room;
    mutable std::mutex m_lock;
    std::condition_variable m_roomy;
    std::deque<std::string> m_queue;
    size_t m_queued = 0;
    size_t m_in_flight = 0;
    bool m_closed = false;
};

// A transport that sends everything as text messages through an Outbox (browser mode).
class OutboxTransport : public Transport {
public:
    explicit OutboxTransport(std::shared_ptr<Outbox> outbox) : m_outbox(std::move(outbox)) {}
    void reply(const Json& id, Result result) override;
    void event(const std::string& name, const Json& payload) override;
    void send(const Json& message) override;
    void wait_for_room() override { m_outbox->wait_for_room(); }

protected:
    std::shared_ptr<Outbox> m_outbox;
};

// The text forms the shell client reads.
std::string encode_reply(const Json& id, const Result& result);
std::string encode_event(const std::string& name, const Json& payload);
std::string encode_message(const Json& message);

}  // namespace qv
