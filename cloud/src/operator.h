#pragma once
// The operator's commands, run against the data folder (also while the service runs).
#include <iosfwd>
#include <string>

#include "options.h"

namespace qvc {

// Runs one operator command; `password_in` is read for `user add`. Answers the exit code.
int run_operator_command(const Invocation& inv, std::istream& password_in, std::ostream& out, std::ostream& err);

}  // namespace qvc
