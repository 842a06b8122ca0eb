#include "webview/shell_session.h"

#include "app/app.h"
#include "app/build_info.h"
#include "bridge/base64.h"
#include "bridge/json_parse.h"
#include "platform/system_info.h"
#include "platform/http_client.h"

namespace qv {
namespace {

constexpr size_t kMaxFetches = 64;
// Calls up to this size are read on the thread they arrive on when nothing waits before them.
constexpr size_t kInlineBytes = 4096;

Json error_message(const std::string& text) { return Json{{"k", "error"}, {"error", text}}; }

}  // namespace

// The nullopt result is what lets handle_message pass the name on to m_services.
std::optional<Result> common_service(const std::string& name, const Json&) {
    if (name == "app.version") return Json(build_info().version);
    return std::nullopt;
}

std::string shell_boot_script(AssetStore assets, const std::string& transport, const std::string& preview_base,
                              const std::string& token) {
    Json boot = {{"transport", transport},
                 {"platform", platform::platform_name()},
                 {"previewBase", preview_base},
                 {"version", build_info().version}};
    if (!token.empty()) boot["token"] = token;
    // The boot object is assigned ahead of the client's code so that the client finds it when it
    // runs. If the asset is not found, the script holds the boot object alone.
    std::string js = "window.__QUVERA_BOOT__=" + boot.dump() + ";\n";
    if (auto client = assets.find("/__quvera/shell-client.js")) js += *client;
    return js;
}

std::shared_ptr<ShellSession> ShellSession::create(App& app, Dispatcher& dispatcher, ShellServices& services,
                                                   std::shared_ptr<Transport> transport) {
    // The constructor is private, so make_shared cannot reach it. The session must be owned by a
    // shared_ptr before any message arrives, because on_message and refuse call weak_from_this().
    std::shared_ptr<ShellSession> session(new ShellSession(app, dispatcher, services, std::move(transport)));
    session->m_page = app.page_opened();
    std::weak_ptr<ShellSession> weak = session;
    // The subscriber holds only a weak pointer; a strong one would keep the session alive for as
    // long as it stayed subscribed, and the destructor's close() would never run.
    session->m_subscription = app.events().subscribe([weak](const std::string& name, const Json& payload) {
        auto s = weak.lock();
        if (!s || s->m_closed.load()) return;
        // A copy of the shared pointer keeps the transport valid during the wait, after the
        // session reference has been let go.
        auto transport = s->m_transport;
        s.reset();  // a session closed meanwhile must not be kept alive by a waiting emitter
        transport->wait_for_room();
        transport->event(name, payload);
    });
    return session;
}

ShellSession::ShellSession(App& app, Dispatcher& dispatcher, ShellServices& services,
                           std::shared_ptr<Transport> transport)
    : m_app(app),
      m_dispatcher(dispatcher),
      m_services(services),
      m_transport(std::move(transport)),
      m_intake(app.runtime()) {}

ShellSession::~ShellSession() { close(); }

void ShellSession::close() {
    // The exchange lets one caller through, so an explicit close() followed by the destructor's
    // does the teardown once.
    if (m_closed.exchange(true)) return;
    m_app.events().unsubscribe(m_subscription);
    if (m_page) m_app.page_closed(m_page);
    std::lock_guard guard(m_fetch_lock);
    // Only the flags are set here; a fetch task removes its own map entry when it finishes, if the
    // session still exists.
    for (auto& [_, flag] : m_fetches) flag->store(true);
}

void ShellSession::reply(const Json& id, Result result) {
    if (m_closed.load()) return;
    m_transport->reply(id, std::move(result));
}

void ShellSession::on_message(std::string text, std::optional<Json> frame_id) {
    if (m_closed.load()) return;
    // A small call with nothing waiting before it is read where it arrives: handing it to a
    // worker first costs a thread switch per call, more than reading it does. Anything else
    // (large, or other kinds, whose services may want the transport's own thread) queues.
    if (text.size() <= kInlineBytes && m_queued.load() == 0) {
        // Text that fails to parse, or is of another kind, falls through to the strand and is
        // parsed again there; handle() then reports any error in its proper turn.
        if (auto parsed = parse_json_bounded(text); parsed && parsed->is_object()) {
            if (auto k = parsed->find("k"); k != parsed->end() && k->is_string() && *k == "invoke") {
                handle_message(*parsed, frame_id);
                return;
            }
        }
    }
    std::weak_ptr<ShellSession> weak = weak_from_this();
    m_queued.fetch_add(1);
    m_intake.post([weak, text = std::move(text), frame_id = std::move(frame_id)] {
        auto s = weak.lock();
        if (!s) return;
        if (!s->m_closed.load()) s->handle(text, frame_id);
        // The count goes down even when the session was closed and the message skipped, so it
        // keeps matching the strand's backlog.
        s->m_queued.fetch_sub(1);
    });
}

void ShellSession::refuse(std::optional<Json> id, std::string why) {
    std::weak_ptr<ShellSession> weak = weak_from_this();
    m_queued.fetch_add(1);
    m_intake.post([weak, id = std::move(id), why = std::move(why)] {
        auto s = weak.lock();
        if (!s) return;
        if (!s->m_closed.load()) {
            if (id)
                s->reply(*id, std::unexpected(why));
            else
                s->m_transport->send(error_message(why));
        }
        s->m_queued.fetch_sub(1);
    });
}

void ShellSession::handle(const std::string& text, const std::optional<Json>& frame_id) {
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) {
        const std::string why = !parsed && parsed.error() == kJsonTooDeep
                                    ? std::string("malformed message: ") + kJsonTooDeep
                                    : std::string("malformed message: expected a JSON object");
        auto id = frame_id ? frame_id : top_level_id(text);
        if (id)
            reply(*id, std::unexpected(why));
        else if (!m_closed.load())
            m_transport->send(error_message(why));
        return;
    }
    handle_message(*parsed, frame_id);
}

void ShellSession::handle_message(Json& message, const std::optional<Json>& frame_id) {
    auto refuse = [&](const std::string& why) {
        if (frame_id)
            reply(*frame_id, std::unexpected(why));
        else if (!m_closed.load())
            m_transport->send(error_message(why));
    };
    auto kind_it = message.find("k");
    auto id_it = message.find("id");
    bool has_id = id_it != message.end() && (id_it->is_number_integer() || id_it->is_string());
    if (kind_it == message.end() || !kind_it->is_string()) {
        if (has_id)
            reply(*id_it, std::unexpected(std::string("message without a kind")));
        else
            refuse("message without a kind");
        return;
    }
    const std::string kind = kind_it->get<std::string>();
    if (kind == "fetch-abort") {
        if (!has_id) return;
        std::lock_guard guard(m_fetch_lock);
        if (auto it = m_fetches.find(id_it->dump()); it != m_fetches.end()) it->second->store(true);
        return;
    }
    if (!has_id) {
        refuse("message without an id");
        return;
    }
    const Json id = *id_it;
    std::weak_ptr<ShellSession> weak = weak_from_this();
    auto answer = [weak, id](Result result) {
        if (auto s = weak.lock()) s->reply(id, std::move(result));
    };
    if (kind == "invoke") {
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) {
            reply(id, std::unexpected(std::string("invoke without a command name")));
            return;
        }
        auto args = message.find("args");
        Json taken = args == message.end() ? Json::object() : std::move(*args);
        m_dispatcher.dispatch(cmd->get<std::string>(), std::move(taken), answer);
    } else if (kind == "service") {
        auto name = message.find("name");
        if (name == message.end() || !name->is_string()) {
            reply(id, std::unexpected(std::string("service call without a name")));
            return;
        }
        auto found = message.find("args");
        Json args = found == message.end() || found->is_null() ? Json::object() : *found;
        if (!args.is_object()) {
            reply(id, std::unexpected(std::string("service call args must be an object")));
            return;
        }
        if (auto common = common_service(name->get<std::string>(), args))
            answer(std::move(*common));
        else
            m_services.call(name->get<std::string>(), args, answer);
    } else if (kind == "fetch") {
        start_fetch(id, message);
    } else {
        reply(id, std::unexpected("unknown message kind: " + kind));
    }
}

static std::optional<std::string> fetch_envelope_problem(const Json& message) {
    auto text_or_absent = [&](const char* key) {
        auto it = message.find(key);
        return it == message.end() || it->is_null() || it->is_string();
    };
    if (auto url = message.find("url"); url == message.end() || !url->is_string()) return "fetch url must be a string";
    if (!text_or_absent("method")) return "fetch method must be a string";
    if (!text_or_absent("body")) return "fetch body must be a base64 string";
    if (auto h = message.find("headers"); h != message.end() && !h->is_null()) {
        if (!h->is_array()) return "fetch headers must be a list of [name, value] pairs";
        for (const auto& pair : *h)
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return "fetch headers must be a list of [name, value] pairs";
    }
    return std::nullopt;
}

void ShellSession::start_fetch(const Json& id, const Json& message) {
    // Every field is checked before any is read: the envelope comes from the Page's side, and a
    // value of another type must be an answer, not an exception on the session's thread.
    if (auto problem = fetch_envelope_problem(message)) {
        m_transport->send(Json{{"k", "fetch-error"}, {"id", id}, {"error", *problem}});
        return;
    }
    HttpRequest request;
    request.url = message["url"].get<std::string>();
    if (auto m = message.find("method"); m != message.end() && m->is_string())
        request.method = m->get<std::string>();
    else
        request.method = "GET";
    if (auto h = message.find("headers"); h != message.end() && h->is_array())
        for (const auto& pair : *h)
            request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    if (auto b = message.find("body"); b != message.end() && b->is_string()) {
        auto decoded = base64_decode(b->get<std::string>());
        if (!decoded) {
            m_transport->send(Json{{"k", "fetch-error"}, {"id", id}, {"error", "request body is not base64"}});
            return;
        }
        request.body = std::move(*decoded);
        request.has_body = true;
    }
    auto abort = std::make_shared<std::atomic<bool>>(false);
    const std::string key = id.dump();
    {
        std::lock_guard guard(m_fetch_lock);
        if (m_fetches.size() >= kMaxFetches) {
            m_transport->send(Json{{"k", "fetch-error"}, {"id", id}, {"error", "too many requests in flight"}});
            return;
        }
        m_fetches[key] = abort;
    }
    std::weak_ptr<ShellSession> weak = weak_from_this();
    m_app.runtime().spawn([weak, transport = m_transport, id, key, abort, request = std::move(request)] {
        auto emit = [&](const Json& msg) {
            if (!abort->load()) transport->send(msg);
        };
        HttpStream stream;
        stream.on_head = [&](const HttpHead& head) {
            Json headers = Json::array();
            for (const auto& [k, v] : head.headers) headers.push_back({k, v});
            emit(Json{{"k", "fetch-head"},
                      {"id", id},
                      {"status", head.status},
                      {"statusText", head.status_text},
                      {"headers", headers}});
        };
        stream.on_chunk = [&](std::string_view chunk) {
            emit(Json{{"k", "fetch-chunk"}, {"id", id}, {"data", base64_encode(chunk)}});
        };
        stream.on_end = [&] { emit(Json{{"k", "fetch-end"}, {"id", id}}); };
        stream.on_error = [&](const std::string& e) { emit(Json{{"k", "fetch-error"}, {"id", id}, {"error", e}}); };
        // A Page that stops reading holds the download, not the Host's memory.
        stream.wait_for_room = [&] { transport->wait_for_room(); };
        http_perform(request, stream, *abort);
        if (auto s = weak.lock()) {
            std::lock_guard guard(s->m_fetch_lock);
            s->m_fetches.erase(key);
        }
    });
}

}  // namespace qv
