#include "webview/tray_common.h"

#include <fstream>
#include <system_error>

namespace qv {

bool claim_first_tray_notice(const std::filesystem::path& data_dir) {
    const auto marker = data_dir / "tray-notice-shown";
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return false;
    std::filesystem::create_directories(data_dir, ec);
    // A marker that cannot be written only means the notice may come once more.
    std::ofstream(marker).put('\n');
    return true;
}

}  // namespace qv
