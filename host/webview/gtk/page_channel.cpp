#include "webview/gtk/page_channel.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"

namespace qv {
namespace {

// Script evaluated per round trip to the web process; more waits for the next round.
constexpr size_t kBatchBytes = 4u << 20;
// Events beyond this are dropped rather than held for a Page that stopped listening.
constexpr size_t kOutboxLimit = 64u << 20;
constexpr size_t kMaxPendingReplies = 4096;

// A reply handle for one request, released on the UI thread only.
class ReplyHandle {
public:
    ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ReplyHandle(ReplyHandle&& o) noexcept
        : m_reply(std::exchange(o.m_reply, nullptr)), m_context(std::exchange(o.m_context, nullptr)) {}
    ReplyHandle(const ReplyHandle&) = delete;
    ~ReplyHandle() {
        if (m_reply) webkit_script_message_reply_return_error_message(m_reply, "the page was replaced");
        release();
    }
    void answer(const std::string& text) {
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
        release();
    }

private:
    void release() {
        if (m_reply) webkit_script_message_reply_unref(m_reply);
        if (m_context) g_object_unref(m_context);
        m_reply = nullptr;
        m_context = nullptr;
    }
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

void answer_now(WebKitScriptMessageReply* reply, JSCValue* from, const char* error) {
    if (error) {
        webkit_script_message_reply_return_error_message(reply, error);
        return;
    }
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(from));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> string_at(JSCValue* array, unsigned index) {
    JSCValue* v = jsc_value_object_get_property_at_index(array, index);
    std::optional<std::string> out;
    if (jsc_value_is_string(v)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(v);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        out.emplace(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    g_object_unref(v);
    return out;
}

std::optional<double> number_at(JSCValue* array, unsigned index) {
    JSCValue* v = jsc_value_object_get_property_at_index(array, index);
    std::optional<double> out;
    if (jsc_value_is_number(v)) out = jsc_value_to_double(v);
    g_object_unref(v);
    return out;
}

}  // namespace

// Messages on their way to the Page; shared with the senders on other threads.
struct Outbox {
    std::mutex lock;
    uint64_t generation = 0;  // the current document; older senders are ignored
    std::deque<std::string> scripts;
    std::vector<std::pair<ReplyHandle, std::string>> replies;
    std::map<std::string, ReplyHandle, std::less<>> pending;  // request id -> reply handle
    size_t queued_bytes = 0;
    size_t inflight_bytes = 0;
    size_t dropped = 0;
    bool scheduled = false;
    bool evaluating = false;
    // The request the UI thread is handing to the session right now: an error the
    // session answers without an id (the text was not a message) belongs to it.
    std::string inline_key;
    std::thread::id inline_thread;
    WebKitWebView* view = nullptr;  // UI thread only; null once the channel is gone

    void send(uint64_t from_generation, std::string text, const std::shared_ptr<Outbox>& self);
    void schedule(const std::shared_ptr<Outbox>& self);  // with `lock` held
    void flush(const std::shared_ptr<Outbox>& self);     // UI thread
};

std::optional<std::string_view> reply_id_of(std::string_view message) {
    constexpr std::string_view head = R"({"k":"reply","id":)";
    if (!message.starts_with(head)) return std::nullopt;
    // Inside a JSON string a quote is always escaped, so this cannot match within the id.
    auto end = message.find(R"(,"ok":)", head.size());
    if (end == std::string_view::npos) return std::nullopt;
    return message.substr(head.size(), end - head.size());
}

void Outbox::send(uint64_t from_generation, std::string text, const std::shared_ptr<Outbox>& self) {
    std::lock_guard guard(lock);
    if (from_generation != generation) return;
    if (!inline_key.empty() && std::this_thread::get_id() == inline_thread && text.starts_with(R"({"k":"error")")) {
        if (auto it = pending.find(inline_key); it != pending.end()) {
            Json message = Json::parse(text, nullptr, false);
            auto error = message.is_object() && message["error"].is_string() ? message["error"].get<std::string>()
                                                                              : std::string("malformed message");
            replies.emplace_back(std::move(it->second), encode_reply(Json::parse(inline_key), std::unexpected(error)));
            pending.erase(it);
            schedule(self);
            return;
        }
    }
    if (auto id = reply_id_of(text)) {
        if (auto it = pending.find(*id); it != pending.end()) {
            replies.emplace_back(std::move(it->second), std::move(text));
            pending.erase(it);
            schedule(self);
            return;
        }
    }
    if (queued_bytes + inflight_bytes + text.size() > kOutboxLimit && text.starts_with(R"({"k":"event")")) {
        if (dropped++ == 0) std::fprintf(stderr, "[window] the page is not reading: dropping events\n");
        return;
    }
    dropped = 0;
    queued_bytes += text.size();
    scripts.push_back(std::move(text));
    schedule(self);
}

void Outbox::schedule(const std::shared_ptr<Outbox>& self) {
    if (scheduled) return;
    scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            auto outbox = *static_cast<std::shared_ptr<Outbox>*>(data);
            outbox->flush(outbox);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Outbox>(self), +[](gpointer data) { delete static_cast<std::shared_ptr<Outbox>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void Outbox::flush(const std::shared_ptr<Outbox>& self) {
    std::vector<std::pair<ReplyHandle, std::string>> ready;
    std::string script;
    WebKitWebView* target = nullptr;
    {
        std::lock_guard guard(lock);
        scheduled = false;
        ready.swap(replies);
        if (!evaluating && view && !scripts.empty()) {
            // One evaluation at a time: messages arriving meanwhile go out together next.
            script = "(function(r){";
            size_t taken = 0;
            while (!scripts.empty() && (taken == 0 || taken + scripts.front().size() <= kBatchBytes)) {
                taken += scripts.front().size();
                script += "r(";
                script += scripts.front();
                script += ");";
                scripts.pop_front();
            }
            script += "})(window.__QUVERA__._recv);";
            queued_bytes -= taken;
            inflight_bytes = taken;
            evaluating = true;
            target = view;
        }
    }
    for (auto& [handle, text] : ready) handle.answer(text);
    if (!target) return;
    webkit_web_view_evaluate_javascript(
        target, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* holder = static_cast<std::shared_ptr<Outbox>*>(data);
            auto outbox = *holder;
            delete holder;
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(v);
            if (error) g_error_free(error);  // a page without the shell (yet) ignores messages
            std::lock_guard guard(outbox->lock);
            outbox->evaluating = false;
            outbox->inflight_bytes = 0;
            if (!outbox->scripts.empty()) outbox->schedule(outbox);
        },
        new std::shared_ptr<Outbox>(self));
}

PageChannel::PageChannel(App& app, Dispatcher& dispatcher, ShellServices& services, WebKitWebView* view,
                         std::string token)
    : m_app(app), m_dispatcher(dispatcher), m_services(services), m_token(std::move(token)),
      m_outbox(std::make_shared<Outbox>()) {
    m_outbox->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    open_session();
}

PageChannel::~PageChannel() {
    if (m_session) m_session->close();
    std::map<std::string, ReplyHandle, std::less<>> pending;
    std::vector<std::pair<ReplyHandle, std::string>> replies;
    WebKitWebView* view = nullptr;
    {
        std::lock_guard guard(m_outbox->lock);
        ++m_outbox->generation;
        pending.swap(m_outbox->pending);
        replies.swap(m_outbox->replies);
        m_outbox->scripts.clear();
        view = std::exchange(m_outbox->view, nullptr);
    }
    if (view) g_object_unref(view);
}

void PageChannel::open_session() {
    uint64_t generation;
    {
        std::lock_guard guard(m_outbox->lock);
        generation = m_outbox->generation;
    }
    std::weak_ptr<Outbox> weak = m_outbox;
    auto send = [weak, generation](std::string text) {
        if (auto outbox = weak.lock()) outbox->send(generation, std::move(text), outbox);
    };
    auto backlog = [weak]() -> size_t {
        auto outbox = weak.lock();
        if (!outbox) return 0;
        std::lock_guard guard(outbox->lock);
        return outbox->queued_bytes + outbox->inflight_bytes;
    };
    m_session = ShellSession::create(m_app, m_dispatcher, m_services, send, backlog);
}

void PageChannel::page_committed() {
    if (m_session) m_session->close();
    std::map<std::string, ReplyHandle, std::less<>> pending;  // released after the lock
    std::vector<std::pair<ReplyHandle, std::string>> replies;
    {
        std::lock_guard guard(m_outbox->lock);
        ++m_outbox->generation;
        pending.swap(m_outbox->pending);
        replies.swap(m_outbox->replies);
        m_outbox->queued_bytes = 0;
        m_outbox->scripts.clear();
    }
    open_session();
}

void PageChannel::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_array(value)) {
        answer_now(reply, value, "malformed message: expected [token, id, text]");
        return;
    }
    auto token = string_at(value, 0);
    auto id = number_at(value, 1);
    auto text = string_at(value, 2);
    if (!token || !id || !text) {
        answer_now(reply, value, "malformed message: expected [token, id, text]");
        return;
    }
    // Framed pages can reach the handler too; only our own Page knows the token.
    if (!constant_time_equal(*token, m_token)) {
        std::fprintf(stderr, "[window] refused a shell message from a page without the token\n");
        answer_now(reply, value, "forbidden");
        return;
    }
    if (*id == 0) {
        answer_now(reply, value, nullptr);
    } else {
        if (!(*id > 0 && *id <= 9007199254740991.0 && std::floor(*id) == *id)) {
            answer_now(reply, value, "malformed message: the id must be a positive integer");
            return;
        }
        std::string key = std::to_string(static_cast<long long>(*id));
        std::lock_guard guard(m_outbox->lock);
        if (m_outbox->pending.size() >= kMaxPendingReplies) {
            answer_now(reply, value, "too many requests in flight");
            return;
        }
        if (m_outbox->pending.contains(key)) {
            answer_now(reply, value, "a request with this id is already in flight");
            return;
        }
        m_outbox->pending.emplace(key, ReplyHandle(reply, jsc_value_get_context(value)));
        m_outbox->inline_key = std::move(key);
        m_outbox->inline_thread = std::this_thread::get_id();
    }
    m_session->on_message(*text);
    std::lock_guard guard(m_outbox->lock);
    m_outbox->inline_key.clear();
}

}  // namespace qv
