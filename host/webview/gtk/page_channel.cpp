#include "webview/gtk/page_channel.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/app.h"
#include "webview/token.h"

namespace qv {
namespace {

// Script evaluated per round trip to the web process; more waits for the next round.
constexpr size_t kBatchBytes = 4u << 20;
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

// Runs `fn` on the UI thread with a strong reference to `self`.
template <typename T>
void on_ui(const std::shared_ptr<T>& self, void (T::*fn)()) {
    struct Call {
        std::shared_ptr<T> self;
        void (T::*fn)();
    };
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            ((*call->self).*(call->fn))();
            return G_SOURCE_REMOVE;
        },
        new Call{self, fn}, +[](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

// The window's side of one document: replies go back through the reply handle of their
// request, everything else is evaluated as script in batches, one evaluation at a time.
class WindowTransport : public Transport, public std::enable_shared_from_this<WindowTransport> {
public:
    explicit WindowTransport(WebKitWebView* view)
        : m_view(WEBKIT_WEB_VIEW(g_object_ref(view))), m_outbox([this] { schedule(); }) {}
    ~WindowTransport() override { g_object_unref(m_view); }

    // UI thread. Keeps the reply of request `key` for later; the refusal when it cannot.
    const char* expect(const std::string& key, WebKitScriptMessageReply* reply, JSCContext* context) {
        std::lock_guard guard(m_lock);
        if (m_pending.size() >= kMaxPendingReplies) return "too many requests in flight";
        if (m_pending.contains(key)) return "a request with this id is already in flight";
        m_pending.emplace(key, ReplyHandle(reply, context));
        return nullptr;
    }

    void reply(const Json& id, Result result) override {
        std::string text = encode_reply(id, result);  // on the caller's thread, not the UI's
        std::lock_guard guard(m_lock);
        if (m_closed) return;
        auto it = m_pending.find(id.dump());
        if (it == m_pending.end()) return;  // an id nobody waits for
        m_replies.emplace_back(std::move(it->second), std::move(text));
        m_pending.erase(it);
        schedule_locked();
    }
    void event(const std::string& name, const Json& payload) override { m_outbox.push(encode_event(name, payload)); }
    void send(const Json& message) override { m_outbox.push(encode_message(message)); }
    void wait_for_room() override { m_outbox.wait_for_room(); }

    // UI thread: the document is gone. Its waiting requests are refused as their handles go.
    void close() {
        std::map<std::string, ReplyHandle, std::less<>> pending;
        std::vector<std::pair<ReplyHandle, std::string>> replies;
        {
            std::lock_guard guard(m_lock);
            m_closed = true;
            pending.swap(m_pending);
            replies.swap(m_replies);
        }
        m_outbox.close();
    }

private:
    void schedule() {
        std::lock_guard guard(m_lock);
        schedule_locked();
    }
    void schedule_locked() {
        if (m_scheduled || m_closed) return;
        m_scheduled = true;
        on_ui(shared_from_this(), &WindowTransport::flush);
    }

    void flush() {
        std::vector<std::pair<ReplyHandle, std::string>> ready;
        bool evaluating;
        {
            std::lock_guard guard(m_lock);
            m_scheduled = false;
            if (m_closed) return;
            ready.swap(m_replies);
            evaluating = m_evaluating;
        }
        // Replies go back through their own handles, so an evaluation in flight holds up only
        // the script batch; a reply taken here and not answered would be refused as its handle goes.
        for (auto& [handle, text] : ready) handle.answer(text);
        if (evaluating) return;
        auto batch = m_outbox.take(kBatchBytes);
        if (batch.empty()) return;
        // One evaluation at a time: messages arriving meanwhile go out together next.
        std::string script = "(function(r){";
        size_t bytes = 0;
        for (const auto& message : batch) {
            bytes += message.size();
            script += "r(";
            script += message;
            script += ");";
        }
        script += "})(window.__QUVERA__._recv);";
        {
            std::lock_guard guard(m_lock);
            m_evaluating = true;
        }
        struct Done {
            std::shared_ptr<WindowTransport> self;
            size_t bytes;
        };
        webkit_web_view_evaluate_javascript(
            m_view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* error = nullptr;
                if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(v);
                if (error) g_error_free(error);  // a page without the shell (yet) ignores messages
                auto& self = *done->self;
                {
                    std::lock_guard guard(self.m_lock);
                    self.m_evaluating = false;
                }
                self.m_outbox.delivered(done->bytes);
                if (self.m_outbox.backlog() > 0) self.schedule();
            },
            new Done{shared_from_this(), bytes});
    }

    WebKitWebView* m_view;
    Outbox m_outbox;
    std::mutex m_lock;
    std::map<std::string, ReplyHandle, std::less<>> m_pending;  // request id -> reply handle
    std::vector<std::pair<ReplyHandle, std::string>> m_replies;
    bool m_scheduled = false;
    bool m_evaluating = false;
    bool m_closed = false;
};

PageChannel::PageChannel(App& app, Dispatcher& dispatcher, ShellServices& services, WebKitWebView* view,
                         std::string token)
    : m_app(app), m_dispatcher(dispatcher), m_services(services), m_view(view), m_token(std::move(token)) {
    Outbox::mark_drain_thread();  // the UI thread: it must never wait for the Page
    open_session();
}

PageChannel::~PageChannel() { close_session(); }

void PageChannel::open_session() {
    m_transport = std::make_shared<WindowTransport>(m_view);
    m_session = ShellSession::create(m_app, m_dispatcher, m_services, m_transport);
}

void PageChannel::close_session() {
    if (m_session) m_session->close();
    if (m_transport) m_transport->close();
    m_session.reset();
    m_transport.reset();
}

void PageChannel::page_committed() {
    close_session();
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
    if (!same_token(*token, m_token)) {
        std::fprintf(stderr, "[window] refused a shell message from a page without the token\n");
        answer_now(reply, value, "forbidden");
        return;
    }
    if (*id == 0) {
        answer_now(reply, value, nullptr);
        m_session->on_message(std::move(*text));
        return;
    }
    if (!(*id > 0 && *id <= 9007199254740991.0 && std::floor(*id) == *id)) {
        answer_now(reply, value, "malformed message: the id must be a positive integer");
        return;
    }
    const auto number = static_cast<long long>(*id);
    if (const char* refused = m_transport->expect(std::to_string(number), reply, jsc_value_get_context(value))) {
        answer_now(reply, value, refused);
        return;
    }
    m_session->on_message(std::move(*text), Json(number));
}

}  // namespace qv
