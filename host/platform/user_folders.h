#pragma once
#include <filesystem>
#include <optional>

namespace qv::platform {

enum class UserFolder { Downloads, Desktop };

// The user's Downloads or Desktop folder, nullopt when it cannot be told: the Known Folders on
// Windows (wherever the user moved them); on Linux the XDG user-dirs file, else the usual
// folder under $HOME.
std::optional<std::filesystem::path> user_folder(UserFolder which);

}  // namespace qv::platform
