/*
 * Holds the process-wide build info: the project version and no key until set_build_info()
 * replaces both.
 */
#include "app/build_info.h"

namespace qv {
namespace {
BuildInfo& current() {
    static BuildInfo info{QUVERA_VERSION, ""};
    return info;
}
}  // namespace

void set_build_info(BuildInfo info) { current() = std::move(info); }

const BuildInfo& build_info() { return current(); }

}  // namespace qv
