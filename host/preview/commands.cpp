#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "preview/preview.h"

namespace qv {
namespace {

Result preview_register(const Args& args, App&) {
    auto token = preview::preview_register_parent(args.str("path"));
    if (!token) return std::unexpected(token.error());
    return *token;
}

Result preview_unregister(const Args& args, App&) { return preview::preview_unregister(args.str("token")); }

Result preview_page_put(const Args& args, App&) {
    auto id = preview::preview_page_put(args.str("html"));
    if (!id) return std::unexpected(id.error());
    return *id;
}

// Answers a plain bool, so an unknown id is false and not an error.
Result preview_page_drop(const Args& args, App&) { return preview::preview_page_drop(args.str("id")); }

}  // namespace

void register_preview_commands(CommandTable& table) {
    table.add("preview_register", preview_register);
    table.add("preview_unregister", preview_unregister);
    table.add("preview_page_put", preview_page_put);
    table.add("preview_page_drop", preview_page_drop);
}

}  // namespace qv
