/*
 * Turns an errno value into the C library's text for it.
 */
#include <cstring>

#include "platform/error.h"

namespace qv::platform {

std::string system_error_text(int code) { return std::strerror(code); }

}  // namespace qv::platform
