#include "webview/window_schemes.h"

namespace qv {
namespace {
std::vector<std::pair<std::string, SchemeHandler>>& registry() {
    static std::vector<std::pair<std::string, SchemeHandler>> schemes;
    return schemes;
}
}  // namespace

void add_window_scheme(std::string scheme, SchemeHandler handler) {
    registry().emplace_back(std::move(scheme), std::move(handler));
}

const std::vector<std::pair<std::string, SchemeHandler>>& window_schemes() { return registry(); }

}  // namespace qv
