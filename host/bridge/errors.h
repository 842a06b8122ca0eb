#pragma once
#include <string>

#include "platform/error.h"

namespace qv {

// The words the Page reads for a failure of the platform layer: the system's message and
// number for a system error, a plain sentence for the other kinds. A command with its own
// text for a condition says that first and leaves the rest to this.
std::string wire_error(const platform::Error& error);

}  // namespace qv
