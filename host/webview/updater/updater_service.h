#pragma once
// The "updater.*" shell services, answered the same way by both transports.
#include <string>

#include "webview/shell_session.h"

namespace qv {

// Answers updater.check / updater.download / updater.install off the calling thread; progress
// goes to every page as "updater://progress". False when `name` is not an updater service.
bool updater_service(App& app, const std::string& name, const Json& args, Reply reply);

// Removes the program file a previous update moved aside (".old" beside this one), in the
// background: the program it replaced may still be ending and hold the file for a moment.
void remove_replaced_program();

}  // namespace qv
