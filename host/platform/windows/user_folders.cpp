#include "platform/user_folders.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/wide.h"

namespace qv::platform {

std::optional<std::filesystem::path> user_folder(UserFolder which) {
    // Asked of the system each time: the user may have moved the folder (to another disk, into
    // OneDrive) since the last file came.
    bool downloads = which == UserFolder::Downloads;
    if (auto found = win::known_folder(downloads ? FOLDERID_Downloads : FOLDERID_Desktop, nullptr)) return found;
    auto profile = win::known_folder(FOLDERID_Profile, L"USERPROFILE");
    if (!profile) return std::nullopt;
    return *profile / (downloads ? L"Downloads" : L"Desktop");
}

}  // namespace qv::platform
