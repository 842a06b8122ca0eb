/*
 * Exposes the conversation store as commands. A handler wraps one Store method in a small lambda
 * and gives it to with_store, which fetches the shared store and runs the lambda on it, or answers
 * with the reason the store could not be had. Handlers hold no state and add no checks of their
 * own: ids, keys and JSON values go to the store as they arrive. The lambdas capture the arguments
 * by reference, which works because with_store runs them before it returns.
 */
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "history/store.h"

namespace qv {
namespace {

using history::Store;

// Opens the store at the first command, so a program that never shows the history never
// creates the file.
template <typename F>
Result with_store(F&& body) {
    auto store = history::shared_store();
    // When opening fails the body is never run, so this error is reported before the command's
    // arguments are read.
    if (!store) return std::unexpected(store.error());
    return body(**store);
}

Result list(const Args&, App&) {
    return with_store([](Store& s) { return s.list(); });
}
Result load(const Args& a, App&) {
    return with_store([&](Store& s) { return s.load(a.str("id")); });
}
Result put_conversation(const Args& a, App&) {
    return with_store([&](Store& s) { return s.put_conversation(a.any("conversation")); });
}
Result delete_conversation(const Args& a, App&) {
    return with_store([&](Store& s) { return s.delete_conversation(a.str("id")); });
}
Result put_message(const Args& a, App&) {
    return with_store([&](Store& s) { return s.put_message(a.str("conversationId"), a.any("message")); });
}
Result patch_message(const Args& a, App&) {
    return with_store(
        [&](Store& s) { return s.patch_message(a.str("conversationId"), a.str("messageId"), a.any("patch")); });
}
Result delete_message(const Args& a, App&) {
    return with_store([&](Store& s) { return s.delete_message(a.str("conversationId"), a.str("messageId")); });
}
Result doc_get(const Args& a, App&) {
    return with_store([&](Store& s) { return s.doc_get(a.str("key")); });
}
Result doc_put(const Args& a, App&) {
    return with_store([&](Store& s) { return s.doc_put(a.str("key"), a.any("value")); });
}
// The store answers an empty array for an empty query or a limit of 0, and treats a limit above
// 500 as 500.
Result search(const Args& a, App&) {
    return with_store([&](Store& s) { return s.search(a.str("query"), a.u64("limit")); });
}
Result info(const Args&, App&) {
    return with_store([](Store& s) { return s.info(); });
}
Result export_to(const Args& a, App&) {
    return with_store([&](Store& s) { return s.export_to(a.path("path")); });
}
// A second import under the same source changes nothing and answers imported: false.
Result import_once(const Args& a, App&) {
    return with_store([&](Store& s) { return s.import_once(a.str("source"), a.any("history")); });
}

}  // namespace

void register_history_commands(CommandTable& table) {
    table.add("history_list", list);
    table.add("history_load", load);
    table.add("history_put_conversation", put_conversation);
    table.add("history_delete_conversation", delete_conversation);
    table.add("history_put_message", put_message);
    table.add("history_patch_message", patch_message);
    table.add("history_delete_message", delete_message);
    table.add("history_doc_get", doc_get);
    table.add("history_doc_put", doc_put);
    table.add("history_search", search);
    table.add("history_info", info);
    // The last two names drop the suffix of their handlers, so look them up by the string here.
    table.add("history_export", export_to);
    table.add("history_import", import_once);
}

}  // namespace qv
