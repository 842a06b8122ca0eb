/*
 * Reads what the Page posts to the Host. read_page_message checks the shape, then the token, then
 * the id, and sorts the message into request, notice or taken. read_file_drag looks at a text for
 * a drag report, and file_drop_event joins that report with paths into the event for the Page.
 */
#include "webview/webview2/page_message.h"

#include <algorithm>
#include <cmath>

#include "bridge/json_parse.h"
#include "webview/token.h"

namespace qv {

std::expected<PageMessage, RefusedMessage> read_page_message(std::string_view json, std::string_view token) {
    constexpr const char* kMalformed = "malformed message: expected [token, id, text]";
    auto parsed = parse_json_bounded(json);
    // The size is tested before the elements are indexed.
    if (!parsed || !parsed->is_array() || parsed->size() != 3 || !(*parsed)[0].is_string() ||
        !(*parsed)[1].is_number() || !(*parsed)[2].is_string())
        return std::unexpected(RefusedMessage{kMalformed, std::nullopt});
    const Json& m = *parsed;
    // Frames inside the Page cannot reach this handler, but the check costs nothing and
    // keeps the window's rule the same as the other shells'.
    if (!same_token(m[0].get_ref<const std::string&>(), token)) return std::unexpected(RefusedMessage{"forbidden", {}});
    // Read as a double so that 1.5 reaches the whole-number test below instead of being cut to 1.
    const double id = m[1].get<double>();
    PageMessage out;
    out.text = m[2].get<std::string>();
    if (id == 0) return out;
    if (id == -1) {
        out.kind = PageMessage::Kind::Taken;
        return out;
    }
    // Above 2^53 - 1 neighbouring integers can share one double, so a reply could carry another
    // request's id.
    if (!(id > 0 && id <= 9007199254740991.0 && std::floor(id) == id))
        return std::unexpected(RefusedMessage{"malformed message: the id must be a positive integer", {}});
    out.kind = PageMessage::Kind::Request;
    out.id = static_cast<long long>(id);
    return out;
}

}  // namespace qv

namespace qv {

std::optional<FileDrag> read_file_drag(std::string_view text) {
    // A cheap test that spares other messages a parse. It needs "k" first and no spaces:
    // {"type":"drop","k":"file-drag"} is not taken as a drag.
    if (!text.starts_with("{\"k\":\"file-drag\"")) return std::nullopt;
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& m = *parsed;
    auto type = m.value("type", Json());
    if (!type.is_string()) return std::nullopt;
    FileDrag drag{.type = type.get<std::string>()};
    if (drag.type != "enter" && drag.type != "over" && drag.type != "leave" && drag.type != "drop") return std::nullopt;
    auto coordinate = [&](const char* key) {
        auto v = m.value(key, Json());
        if (!v.is_number()) return 0;
        double d = v.get<double>();
        // Clamped before the cast, because converting a double outside int's range is undefined.
        return d != d ? 0 : int(std::clamp(d, -1e6, 1e6));
    };
    drag.x = coordinate("x");
    drag.y = coordinate("y");
    return drag;
}

Json file_drop_event(const FileDrag& drag, const std::vector<std::string>& paths) {
    return Json{{"type", drag.type}, {"paths", paths}, {"position", Json{{"x", drag.x}, {"y", drag.y}}}};
}

}  // namespace qv
