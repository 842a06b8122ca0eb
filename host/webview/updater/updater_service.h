#pragma once
// The "updater.*" shell services, answered the same way by both transports.
#include <string>

#include "webview/shell_session.h"

namespace qv {

// Answers updater.check / updater.download / updater.install off the calling thread; progress
// goes to every page as "updater://progress". False when `name` is not an updater service.
bool updater_service(App& app, const std::string& name, const Json& args, Reply reply);

// Where a running program holds its file, removes the program file a previous update moved
// aside (".old" beside this one) at start, in the background: the program it replaced may
// still be ending. Elsewhere the updater removes it when it is first used.
void remove_replaced_program();

}  // namespace qv
