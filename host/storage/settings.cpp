/*
 * Loads and saves the settings text without parsing it, checking on load only that it is valid
 * UTF-8.
 */
#include "storage/settings.h"

#include <limits>

#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"

namespace qv {

Result load_settings(const std::filesystem::path& dir) {
    auto file = dir / "settings.json";
    // With no file status to be had, such as before the first save, the answer is empty text and
    // not an error.
    if (!platform::path_status(file)) return "";
    auto text = platform::read_prefix(file, std::numeric_limits<uint64_t>::max());
    if (!text) return std::unexpected(wire_error(text.error()));
    if (!is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*text);
}

Result save_settings(const std::filesystem::path& dir, const std::string& text) {
    if (auto w = platform::replace_contents(dir / "settings.json", text); !w)
        return std::unexpected(wire_error(w.error()));
    return nullptr;
}

}  // namespace qv
