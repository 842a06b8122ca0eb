#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "webview/transport.h"

namespace qv {

// The WebView2 window's side of one document. Everything for the Page (replies, events,
// fetch streams) queues in an Outbox and goes out as one posted web message per batch, a
// JSON array of message texts. The next batch waits until the Page says it took the last one,
// so a Page that falls behind holds its producers, as in the other shells.
class PostedTransport : public OutboxTransport, public std::enable_shared_from_this<PostedTransport> {
public:
    // `wake` asks the UI thread to call pump() soon; it may be called from any thread.
    // `post` delivers one batch; pump() calls it on the UI thread.
    static std::shared_ptr<PostedTransport> create(std::function<void()> wake,
                                                   std::function<void(const std::string&)> post);

    // UI thread: sends the next batch unless one is still with the Page.
    void pump();
    // UI thread: the Page took the batch it was sent.
    void taken();
    // The document is gone: its queue is dropped and waiting producers go on.
    void close();

    static constexpr size_t kBatchBytes = 4u << 20;

private:
    PostedTransport(std::shared_ptr<Outbox> outbox, std::function<void(const std::string&)> post)
        : OutboxTransport(std::move(outbox)), m_post(std::move(post)) {}

    std::function<void(const std::string&)> m_post;
    std::mutex m_lock;
    size_t m_in_flight = 0;  // bytes of the batch the Page has not taken yet
    bool m_sent = false;
};

}  // namespace qv
