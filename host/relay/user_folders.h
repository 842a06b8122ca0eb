#pragma once
#include <filesystem>
#include <optional>

namespace qv::relay {

enum class UserFolder { Downloads, Desktop };

// The user's Downloads or Desktop folder, nullopt when it cannot be told. On Linux the
// XDG user-dirs file names them; without an entry the usual folder under $HOME serves.
// Lives here, beside its only user, until another part of the Host needs these folders.
std::optional<std::filesystem::path> user_folder(UserFolder which);

}  // namespace qv::relay
