#include "webview/shell_session.h"

#include <chrono>
#include <thread>

#include "app/app.h"
#include "bridge/base64.h"
#include "webview/http_client.h"
#include "app/build_info.h"
#include "storage/utf8.h"

namespace qv {
namespace {

// A Page that stops reading must not make the Host hold an unbounded body.
constexpr size_t kFetchBacklogLimit = 8u << 20;
constexpr size_t kMaxFetches = 64;

Json error_message(const std::string& text) { return Json{{"k", "error"}, {"error", text}}; }

}  // namespace

std::optional<Result> common_service(const std::string& name, const Json&) {
    if (name == "app.version") return Json(build_info().version);
    return std::nullopt;
}

namespace {
// JSON text of valid UTF-8: runs that need no escape are copied whole, which is what makes a
// large text answer (a 2 MiB file) cheap; the library's writer looks at every byte.
void escape_into(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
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

// Serializes straight onto the end of `out`, into memory reserved for it.
void dump_into(std::string& out, const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (is_valid_utf8(text)) return escape_into(out, text);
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
    out.reserve(96 + (value.is_string() ? value.get_ref<const std::string&>().size() / 8 * 9 : 0));
    out += R"({"k":"reply","id":)";
    dump_into(out, id);
    out += R"(,"ok":true,"value":)";
    dump_into(out, value);
    out += '}';
    return out;
}

std::shared_ptr<ShellSession> ShellSession::create(App& app, Dispatcher& dispatcher, ShellServices& services,
                                                   Send send, Backlog backlog) {
    std::shared_ptr<ShellSession> session(
        new ShellSession(app, dispatcher, services, std::move(send), std::move(backlog)));
    std::weak_ptr<ShellSession> weak = session;
    session->m_subscription = app.events().subscribe([weak](const std::string& name, const Json& payload) {
        if (auto s = weak.lock()) s->send(Json{{"k", "event"}, {"event", name}, {"payload", payload}});
    });
    return session;
}

ShellSession::ShellSession(App& app, Dispatcher& dispatcher, ShellServices& services, Send send, Backlog backlog)
    : m_app(app), m_dispatcher(dispatcher), m_services(services), m_send(std::move(send)),
      m_backlog(std::move(backlog)) {}

ShellSession::~ShellSession() { close(); }

void ShellSession::close() {
    if (m_closed.exchange(true)) return;
    m_app.events().unsubscribe(m_subscription);
    std::lock_guard guard(m_fetch_lock);
    for (auto& [_, flag] : m_fetches) flag->store(true);
}

void ShellSession::send(const Json& message) {
    if (m_closed.load()) return;
    m_send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void ShellSession::reply(const Json& id, Result result) {
    if (m_closed.load()) return;
    m_send(encode_reply(id, result));
}

void ShellSession::on_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        send(error_message("malformed message: expected a JSON object"));
        return;
    }
    auto kind_it = message.find("k");
    auto id_it = message.find("id");
    bool has_id = id_it != message.end() && (id_it->is_number_integer() || id_it->is_string());
    if (kind_it == message.end() || !kind_it->is_string()) {
        if (has_id) reply(*id_it, std::unexpected(std::string("message without a kind")));
        else send(error_message("message without a kind"));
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
        send(error_message("message without an id"));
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
        static const Json empty = Json::object();
        m_dispatcher.dispatch(cmd->get<std::string>(), args == message.end() ? empty : *args, answer);
    } else if (kind == "service") {
        auto name = message.find("name");
        if (name == message.end() || !name->is_string()) {
            reply(id, std::unexpected(std::string("service call without a name")));
            return;
        }
        auto args = message.value("args", Json::object());
        if (auto common = common_service(name->get<std::string>(), args)) answer(std::move(*common));
        else m_services.call(name->get<std::string>(), args, answer);
    } else if (kind == "fetch") {
        start_fetch(id, message);
    } else {
        reply(id, std::unexpected("unknown message kind: " + kind));
    }
}

void ShellSession::start_fetch(const Json& id, const Json& message) {
    HttpRequest request;
    request.url = message.value("url", "");
    request.method = message.value("method", "GET");
    if (auto h = message.find("headers"); h != message.end() && h->is_array()) {
        for (const auto& pair : *h)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    if (auto b = message.find("body"); b != message.end() && b->is_string()) {
        auto decoded = base64_decode(b->get<std::string>());
        if (!decoded) {
            send(Json{{"k", "fetch-error"}, {"id", id}, {"error", "request body is not base64"}});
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
            send(Json{{"k", "fetch-error"}, {"id", id}, {"error", "too many requests in flight"}});
            return;
        }
        m_fetches[key] = abort;
    }
    std::weak_ptr<ShellSession> weak = weak_from_this();
    m_app.runtime().spawn([weak, id, key, abort, request = std::move(request)] {
        auto emit = [&](Json msg) {
            if (auto s = weak.lock()) s->send(msg);
        };
        HttpStream stream;
        stream.on_head = [&](const HttpHead& head) {
            Json headers = Json::array();
            for (const auto& [k, v] : head.headers) headers.push_back({k, v});
            emit(Json{{"k", "fetch-head"}, {"id", id}, {"status", head.status},
                      {"statusText", head.status_text}, {"headers", headers}});
        };
        stream.on_chunk = [&](std::string_view chunk) {
            emit(Json{{"k", "fetch-chunk"}, {"id", id}, {"data", base64_encode(chunk)}});
        };
        stream.on_end = [&] { emit(Json{{"k", "fetch-end"}, {"id", id}}); };
        stream.on_error = [&](const std::string& e) { emit(Json{{"k", "fetch-error"}, {"id", id}, {"error", e}}); };
        stream.wait_for_room = [&] {
            for (;;) {
                auto s = weak.lock();
                if (!s || abort->load() || s->m_backlog() < kFetchBacklogLimit) return;
                s.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        http_perform(request, stream, *abort);
        if (auto s = weak.lock()) {
            std::lock_guard guard(s->m_fetch_lock);
            s->m_fetches.erase(key);
        }
    });
}

}  // namespace qv
