#pragma once
// The "updater.*" shell services, answered the same way by both transports.
#include <string>

#include "webview/shell_session.h"

namespace qv {

// Answers updater.check / updater.download / updater.install off the calling thread; progress
// goes to every page as "updater://progress". False when `name` is not an updater service.
bool updater_service(App& app, const std::string& name, const Json& args, Reply reply);

}  // namespace qv
