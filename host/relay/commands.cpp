/*
 * Maps named remote commands onto the process-wide relay. The handlers unpack their arguments and
 * pass them on to the relay, its approval board or the file saver. Success without data is
 * answered as null, while a refused approval or a failed save comes back as an error string.
 */
#include "app/app.h"
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "relay/relay.h"
#include "relay/save_file.h"

namespace qv {
namespace {

Result remote_tasks_ready(const Args&, App& app) {
    relay::Relay::process().page_ready(app);
    return nullptr;
}

// With `renew` true this is more than a query: it replaces the pairing key that phones must show.
Result remote_lan_info(const Args& args, App&) { return relay::Relay::process().lan_info(args.boolean("renew")); }

Result remote_approval_post(const Args& args, App&) {
    if (!relay::Relay::process().approvals().post(args.str("id"), args.any("request")))
        return std::unexpected(std::string("approval not accepted"));
    return nullptr;
}

Result remote_approval_close(const Args& args, App&) {
    relay::Relay::process().approvals().close(args.str("id"), args.str("decision"), args.str("by"));
    return nullptr;
}

Result remote_save_file(const Args& args, App&) {
    return relay::save_phone_file(args.str("name"), args.str("contentB64"), relay::phone_file_folders());
}

}  // namespace

void register_relay_commands(CommandTable& table) {
    table.add("remote_tasks_ready", remote_tasks_ready);
    table.add("remote_lan_info", remote_lan_info);
    table.add("remote_save_file", remote_save_file);
    table.add("remote_approval_post", remote_approval_post);
    table.add("remote_approval_close", remote_approval_close);
}

}  // namespace qv
