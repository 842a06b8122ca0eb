#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "preview/preview.h"

namespace qv {
namespace {

Result preview_register(const Args& args, App&) {
    auto done = preview::preview_register_parent(args.str("path"));
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

}  // namespace

void register_preview_commands(CommandTable& table) {
    table.add("preview_register", preview_register);
}

}  // namespace qv
