#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv {

// One web message from the Page in the WebView2 window: the JSON text [token, id, text].
// id > 0 is a request that gets a reply, 0 a message that gets none, and -1 tells the Host
// that the Page has taken the last batch it was sent.
struct PageMessage {
    enum class Kind { Request, Notice, Taken };
    Kind kind = Kind::Notice;
    long long id = 0;
    std::string text;
};

// Why a message is refused; `id` when the message named one, so its request can be answered.
struct RefusedMessage {
    std::string why;
    std::optional<long long> id;
};

// Reads a message; only our own Page knows `token`, so a message without it is refused.
std::expected<PageMessage, RefusedMessage> read_page_message(std::string_view json, std::string_view token);

}  // namespace qv

namespace qv {

// A file drag over the window, as the shell client reports it: {"k":"file-drag", type, x, y}.
struct FileDrag {
    std::string type;  // enter, over, leave, drop
    int x = 0, y = 0;
};
inline constexpr unsigned kMaxDroppedFiles = 1024;

std::optional<FileDrag> read_file_drag(std::string_view text);
// The "window://file-drop" event of the other shells; paths are known on the drop only.
Json file_drop_event(const FileDrag& drag, const std::vector<std::string>& paths);

}  // namespace qv
