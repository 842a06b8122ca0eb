/*
 * Moves queued messages to the Page one batch at a time: pump() posts a batch and marks it in
 * flight, and taken() clears the mark, tells the outbox and pumps again if more is waiting.
 */
#include "webview/webview2/posted_transport.h"

namespace qv {

std::shared_ptr<PostedTransport> PostedTransport::create(std::function<void()> wake,
                                                         std::function<void(const std::string&)> post) {
    auto outbox = std::make_shared<Outbox>(std::move(wake));
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<PostedTransport>(new PostedTransport(std::move(outbox), std::move(post)));
}

void PostedTransport::pump() {
    {
        std::lock_guard guard(m_lock);
        if (m_sent) return;
    }
    auto batch = m_outbox->take(kBatchBytes);
    if (batch.empty()) return;
    // The messages are JSON texts already: the batch is their array, built without parsing.
    std::string text = "[";
    size_t bytes = 0;
    for (const auto& message : batch) {
        if (bytes > 0) text += ',';
        text += message;
        bytes += message.size();
    }
    text += ']';
    {
        // Marked before posting, and the lock is released first, so a taken() that arrives during
        // m_post finds the batch and does not deadlock.
        std::lock_guard guard(m_lock);
        m_sent = true;
        m_in_flight = bytes;
    }
    m_post(text);
}

void PostedTransport::taken() {
    size_t bytes = 0;
    {
        std::lock_guard guard(m_lock);
        if (!m_sent) return;  // a stray or repeated answer
        m_sent = false;
        bytes = std::exchange(m_in_flight, 0);
    }
    m_outbox->delivered(bytes);
    if (m_outbox->backlog() > 0) pump();
}

void PostedTransport::close() { m_outbox->close(); }

}  // namespace qv
