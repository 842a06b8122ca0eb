// The official models: an authenticated, metered pass-through to the operator's
// OpenAI-compatible upstream, streamed event by event, with the call's bill appended.
#include <memory>

#include "context.h"
#include "sse.h"
#include "upstream.h"

namespace qvc {

namespace {

constexpr size_t kChatBodyMax = 16 << 20;
// Caps the bytes the decoder may hold for one unfinished event, 1 MiB; stream_call tests it after
// each chunk.
constexpr size_t kEventMax = 1 << 20;

struct ModelChoice {
    std::string sel;       // turbo, pro, pulse, abyss
    std::string official;  // the id the desktop shows and the ledger records
};

ModelChoice choose_model(const Json& body) {
    std::string sel = body.value("model_sel", "turbo");
    if (sel == "pro") return {"pro", "norvel-2.1-pro"};
    if (sel == "pulse") return {"pulse", "norvel-2.5-pulse"};
    if (sel == "abyss") return {"abyss", "norvel-2.5-abyss"};
    return {"turbo", "norvel-2.1-turbo"};
}

// Messages reduced to role and content; nullopt when they are not a list of such records.
std::optional<Json> clean_messages(const Json& body, size_t& chars) {
    const Json* msgs = body.contains("messages") ? &body["messages"] : nullptr;
    if (!msgs || !msgs->is_array() || msgs->empty() || msgs->size() > 4096) return std::nullopt;
    Json out = Json::array();
    for (const auto& m : *msgs) {
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
            !m["content"].is_string())
            return std::nullopt;
        std::string role = m["role"];
        if (role != "system" && role != "user" && role != "assistant") return std::nullopt;
        chars += utf8_length(m["content"].get<std::string>());
        out.push_back({{"role", role}, {"content", m["content"]}});
    }
    return out;
}

// Rounds up, for a >= 0 and b > 0: ceil_div(10, 3) is 12 / 3 = 4, and ceil_div(0, 3) is 2 / 3 = 0.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// What one streamed call consumed, as the upstream reported it or, failing that, estimated
// at three characters a token.
struct Tally {
    int64_t input_chars = 0, output_chars = 0;
    std::optional<int64_t> input_tokens, output_tokens;
    bool produced = false;

    void read(const Json& ev) {
        if (ev.contains("choices") && ev["choices"].is_array() && !ev["choices"].empty()) {
            const Json& c = ev["choices"][0];
            if (c.is_object() && c.contains("delta") && c["delta"].is_object()) {
                for (const char* field : {"content", "reasoning_content"}) {
                    if (c["delta"].contains(field) && c["delta"][field].is_string()) {
                        output_chars += static_cast<int64_t>(utf8_length(c["delta"][field].get<std::string>()));
                        produced = true;
                    }
                }
            }
        }
        if (ev.contains("usage") && ev["usage"].is_object()) {
            const Json& u = ev["usage"];
            if (u.contains("prompt_tokens") && u["prompt_tokens"].is_number_integer())
                input_tokens = u["prompt_tokens"].get<int64_t>();
            if (u.contains("completion_tokens") && u["completion_tokens"].is_number_integer())
                output_tokens = u["completion_tokens"].get<int64_t>();
            produced = true;
        }
    }
    int64_t input() const { return input_tokens.value_or(ceil_div(input_chars, 3)); }
    int64_t output() const { return output_tokens.value_or(ceil_div(output_chars, 3)); }
};

void reply_upstream_failure(httplib::Response& res, int status, const std::string& body) {
    if (status < 0) return reply_error(res, 502, "无法连接上游模型服务");
    if (status == 429) return reply_error(res, 429, "上游模型服务限流，请稍后重试");
    if (status == 400 || status == 413 || status == 422) {
        std::string detail;
        if (auto j = json_object_body(body); j && j->contains("error") && (*j)["error"].is_object())
            detail = (*j)["error"].value("message", "");
        return reply_error(res, status, detail.empty() ? "上游模型拒绝了请求" : detail.substr(0, 200));
    }
    // The upstream's own key or server trouble is the service's fault, not the caller's.
    reply_error(res, 502, "上游模型服务错误(" + std::to_string(status) + ")");
}

struct ChatCall {
    Context* ctx;
    User user;
    ModelChoice model;
    int64_t price;
    Tally tally;
    std::unique_ptr<UpstreamStream> upstream;
    std::unique_ptr<GatePass> pass;
};

// Streams the upstream's events to the desktop, then bills the call.
bool stream_call(ChatCall& call, httplib::DataSink& sink) {
    SseDecoder decoder;
    std::string chunk;
    bool client_open = true;
    while (client_open && call.upstream->next_chunk(chunk)) {
        std::string out;
        for (const std::string& payload : decoder.feed(chunk)) {
            if (payload == "[DONE]") continue;
            Json ev = Json::parse(payload, nullptr, false);
            if (ev.is_discarded() || !ev.is_object()) continue;
            call.tally.read(ev);
            if (ev.contains("model")) ev["model"] = call.model.official;
            out += sse_event(ev.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        if (!out.empty() && !sink.write(out.data(), out.size())) client_open = false;
        if (decoder.buffered() > kEventMax) break;  // an upstream that never ends an event
    }
    call.upstream->cancel();  // ends the upstream read if the loop stopped early

    if (call.tally.produced) {
        int64_t in = call.tally.input(), outp = call.tally.output();
        int64_t fee = ceil_div((in + outp) * call.price, 1000);
        auto charge = call.ctx->ledger->record_call(call.user.id, call.model.official, in, outp, fee);
        if (charge && client_open) {
            Json bill{{"choices", Json::array()},
                      {"quve_usage",
                       {{"fee", charge->fee},
                        {"balance", charge->balance},
                        {"tokens", in + outp},
                        {"model", call.model.official}}}};
            std::string out = sse_event(bill.dump());
            client_open = sink.write(out.data(), out.size());
        }
    }
    if (client_open) {
        std::string done = sse_event("[DONE]");
        sink.write(done.data(), done.size());
        sink.done();
    }
    return client_open;
}

}  // namespace

void add_chat_routes(httplib::Server& server, Context& ctx) {
    server.Post("/api/ai/chat",
                [&ctx](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    auto user = ctx.api_user(req);
                    if (!user) return reply_error(res, 401, "未登录或登录已过期");
                    auto pass = std::make_unique<GatePass>(ctx.chats);
                    if (!*pass) return reply_error(res, 429, "官方模型繁忙，请稍后重试");
                    auto raw = read_body(reader, kChatBodyMax);
                    if (!raw) return reply_error(res, 413, "请求过大");
                    auto body = json_object_body(*raw);
                    size_t chars = 0;
                    auto messages = body ? clean_messages(*body, chars) : std::nullopt;
                    if (!messages) return reply_error(res, 400, "请求格式错误：需要 messages 列表");
                    const UpstreamConfig& up = ctx.upstream;
                    auto target = upstream_target(up.base_url);
                    if (up.base_url.empty() || !target) return reply_error(res, 503, "官方模型服务暂未配置上游");
                    if (user->points <= 0)
                        return reply_error(res, 402, "积分余额不足，请充值后继续", {{"code", "insufficient_balance"}});

                    ModelChoice model = choose_model(*body);
                    std::string upstream_model = up.models.contains(model.sel) ? up.models.at(model.sel)
                                                 : !up.default_model.empty()   ? up.default_model
                                                                               : model.official;
                    Json forward{{"model", upstream_model},
                                 {"messages", *messages},
                                 {"stream", true},
                                 {"stream_options", {{"include_usage", true}}}};
                    auto call = std::make_shared<ChatCall>();
                    call->ctx = &ctx;
                    call->user = *user;
                    call->model = model;
                    call->price = up.prices.contains(model.sel) ? up.prices.at(model.sel) : up.default_price;
                    call->tally.input_chars = static_cast<int64_t>(chars);
                    call->pass = std::move(pass);
                    call->upstream = std::make_unique<UpstreamStream>(*target, up.key, forward.dump());
                    int status = call->upstream->wait_status();
                    if (status < 200 || status > 299)
                        return reply_upstream_failure(res, status, call->upstream->error_body());

                    res.set_header("Cache-Control", "no-cache");
                    res.set_header("X-Accel-Buffering", "no");
                    res.set_chunked_content_provider(
                        "text/event-stream",  // exactly this type: the library never compresses (and so buffers) it
                        [call](size_t, httplib::DataSink& sink) { return stream_call(*call, sink); },
                        [call](bool) { call->upstream->cancel(); });
                });
}

}  // namespace qvc
