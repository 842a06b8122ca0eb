#include "bridge/catalogue.h"

#include <algorithm>

namespace qv {
namespace {

// The null fallback matters only for an Any field inside a record, which may be absent although it
// is required; any other absent required field ends in an error.
FieldSpec req(std::string_view name, ArgType type) { return {name, type, true, nullptr}; }
// Without an explicit fallback an absent value becomes null, which the opt_ getters of Args turn
// into nullopt.
FieldSpec opt(std::string_view name, ArgType type, Json fallback = nullptr) {
    return {name, type, false, std::move(fallback)};
}
// The record itself is required, so its key must be sent even if the fields inside were all
// optional.
FieldSpec record(std::string_view name, std::vector<FieldSpec> fields) {
    return {name, ArgType::Record, true, nullptr, std::move(fields)};
}

using enum ArgType;

std::vector<CommandSpec> build() {
    const auto sync = Runs::Sync;
    const auto async = Runs::Async;
    auto shell_run_args = record("args", {
                                             req("command", String),
                                             opt("args", StringList, Json::array()),
                                             opt("cwd", Path),
                                             opt("timeout_secs", U64, 120),
                                             opt("shell", String),
                                         });
    auto mcp_call_args = record(
        "args", {
                    req("command", String),
                    req("args", StringList),
                    req("env", StringMap),
                    req("method", String),
                    opt("timeout_secs", U64),
                    // A named server keeps one session for the run; without a name each call is its own exchange.
                    opt("server", String),
                    opt("url", String),
                    opt("headers", StringMap, Json::object()),
                    opt("secret_env", StringMap, Json::object()),
                    opt("secret_headers", StringMap, Json::object()),
                    opt("roots", StringList, Json::array()),
                    // Last: the checked record is an ordered map that copies its members when it grows, and
                    // the parameters (of any size and depth) must only ever be moved.
                    req("mcp_params", Any),
                });
    return {
        {"shell_run", {shell_run_args}, sync},
        {"shell_kill", {req("shellId", U32)}, sync},
        {"fs_read", {req("path", Path), opt("maxBytes", U64, 2'097'152)}, sync},
        {"fs_write", {req("path", Path), req("content", String)}, sync},
        {"fs_list", {req("dir", Path)}, sync},
        {"fs_stat", {req("path", Path)}, sync},
        {"fs_search", {req("dir", Path), req("query", String), opt("limit", U64, 100)}, sync},
        {"file_meta", {req("paths", PathList)}, sync},
        {"copy_file", {req("src", Path), req("dst", Path)}, sync},
        {"read_file_b64", {req("path", Path)}, sync},
        {"fs_real_path", {req("path", Path)}, sync},
        {"settings_load", {}, sync},
        {"settings_save", {req("json", String)}, sync},
        {"smart_root", {}, async},
        {"run_events_append", {req("runId", String), req("event", String)}, sync},
        {"run_events_load", {req("runId", String)}, sync},
        {"memory_append", {req("line", String)}, sync},
        {"memory_load", {opt("maxLines", U64, 4000)}, sync},
        {"memory_manual_load", {}, sync},
        {"memory_manual_save", {req("json", String)}, sync},
        {"schedules_load", {}, sync},
        {"schedules_save", {req("json", String)}, sync},
        {"schedule_wake", {req("atMs", U64)}, sync},
        {"backup_save", {req("name", String), req("text", String)}, sync},
        {"history_list", {}, sync},
        {"history_load", {req("id", String)}, sync},
        {"history_put_conversation", {req("conversation", Any)}, sync},
        {"history_delete_conversation", {req("id", String)}, sync},
        {"history_put_message", {req("conversationId", String), req("message", Any)}, sync},
        {"history_patch_message", {req("conversationId", String), req("messageId", String), req("patch", Any)}, sync},
        {"history_delete_message", {req("conversationId", String), req("messageId", String)}, sync},
        {"history_doc_get", {req("key", String)}, sync},
        {"history_doc_put", {req("key", String), req("value", Any)}, sync},
        {"history_search", {req("query", String), opt("limit", U64, 50)}, sync},
        {"history_info", {}, sync},
        {"history_export", {req("path", Path)}, sync},
        {"history_import", {req("source", String), req("history", Any)}, sync},
        {"credential_set", {req("key", String), req("secret", String)}, sync},
        {"credential_get", {req("key", String)}, sync},
        {"credential_delete", {req("key", String)}, sync},
        {"machine_name", {}, sync},
        {"system_time", {}, sync},
        {"autostart_get", {}, sync},
        {"autostart_set", {req("enabled", Bool)}, sync},
        {"clipboard_read", {}, sync},
        {"clipboard_write", {req("text", String)}, sync},
        {"open_in_browser", {req("url", String)}, sync},
        {"reveal_path", {req("path", Path)}, sync},
        {"drives_list", {}, async},
        {"dbg_log", {req("line", String)}, sync},
        {"mcp_call", {mcp_call_args}, async},
        {"mcp_status", {}, sync},
        {"mcp_log", {req("server", String), opt("lines", U64, 400)}, sync},
        {"mcp_stop", {req("server", String)}, sync},
        {"mcp_restart", {req("server", String)}, sync},
        {"mcp_sync", {req("servers", Any)}, sync},
        {"mcp_elicitation_answer", {req("id", String), req("result", Any)}, sync},
        {"screen_capture", {}, async},
        {"screen_ocr", {req("path", Path)}, async},
        {"input_click", {req("x", I32), req("y", I32), req("double", Bool)}, sync},
        {"input_keys", {req("keys", String)}, async},
        {"windows_list", {}, async},
        {"screen_ocr_boxes", {opt("path", Path), opt("x", I32), opt("y", I32), opt("w", I32), opt("h", I32)}, async},
        {"screen_elements", {opt("window", String)}, async},
        {"input_click_element", {req("id", String), opt("double", Bool, false)}, async},
        {"start_voice_typing", {}, sync},
        {"download_file", {req("url", String), opt("filename", String)}, async},
        {"preview_register", {req("path", Path)}, sync},
        {"preview_unregister", {req("token", String)}, sync},
        {"preview_page_put", {req("html", String)}, sync},
        {"preview_page_drop", {req("id", String)}, sync},
        {"remote_save_file", {req("name", String), req("contentB64", String)}, sync},
        {"remote_tasks_ready", {}, sync},
        {"remote_lan_info", {opt("renew", Bool, false)}, sync},
        {"remote_approval_post", {req("id", String), req("request", Any)}, sync},
        {"remote_approval_close", {req("id", String), req("decision", String), req("by", String)}, sync},
    };
}

}  // namespace

std::span<const CommandSpec> catalogue() {
    // A function-local static is built on the first call, once even when threads race. It is not
    // changed afterwards, so pointers into it stay valid while jobs wait in a queue.
    static const std::vector<CommandSpec> table = build();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    auto table = catalogue();
    // Names must match exactly, including case. The pointer returned refers to the table, not to
    // the local span.
    auto it = std::ranges::find(table, name, &CommandSpec::name);
    return it == table.end() ? nullptr : &*it;
}

}  // namespace qv
