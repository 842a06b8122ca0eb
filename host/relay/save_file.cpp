#include "relay/save_file.h"

#include <algorithm>

#include "bridge/base64.h"
#include "bridge/errors.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/user_folders.h"

namespace qv::relay {
namespace {

// Counted in UTF-8 bytes, so a name in a non-Latin script reaches it with fewer characters.
constexpr size_t kMaxNameBytes = 180;

// Length of the white-space character that starts `s` (Unicode White_Space), else 0.
size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = s[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    static constexpr std::string_view wide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                                "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (auto w : wide)
        if (s.starts_with(w)) return w.size();
    return 0;
}

size_t space_at_back(std::string_view s) {
    // Tries suffixes of one to three bytes, the longest encoding in the table. Requiring a match
    // of exactly `n` means the suffix is one whole character: U+3000 (e3 80 80) matches only at
    // three.
    for (size_t n = 1; n <= std::min<size_t>(3, s.size()); ++n)
        if (space_at_front(s.substr(s.size() - n)) == n) return n;
    return 0;
}

std::string_view trim_space(std::string_view s) {
    while (size_t n = space_at_front(s)) s.remove_prefix(n);
    while (size_t n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

std::string_view trim_dots(std::string_view s) {
    while (s.starts_with('.')) s.remove_prefix(1);
    while (s.ends_with('.')) s.remove_suffix(1);
    return s;
}

bool taken(const std::filesystem::path& path) { return platform::path_status(path).has_value(); }

}  // namespace

std::optional<std::string> clean_file_name(std::string_view name) {
    std::string replaced(name);
    for (char& c : replaced)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    // White space goes before dots, so " ..a.. " becomes "a". Trimming also comes before the
    // control characters are replaced, so a tab at the end vanishes while one inside the name
    // becomes "_".
    std::string cleaned(trim_dots(trim_space(replaced)));
    // Control characters are refused in names by Windows too; inside a path they would
    // only cut or garble it.
    for (char& c : cleaned)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (cleaned.empty() || cleaned.size() > kMaxNameBytes) return std::nullopt;
    return cleaned;
}

Result save_phone_file(std::string_view name, std::string_view content_b64,
                       const std::vector<std::filesystem::path>& folders) {
    auto cleaned = clean_file_name(name);
    if (!cleaned) return std::unexpected(std::string("bad file name"));
    // Only the last dot splits the name: "report..pdf" gives "report." and ".pdf", so its first
    // numbered copy is "report. (1).pdf".
    size_t dot = cleaned->rfind('.');
    std::string stem = dot == std::string::npos ? *cleaned : cleaned->substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : cleaned->substr(dot);

    std::string_view text = trim_space(content_b64);
    // Refuse before decoding: four characters carry three bytes, padding at most two less.
    if (text.size() / 4 * 3 > kMaxPhoneFile + 2) return std::unexpected(std::string("file too large (max 25MB)"));
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(std::string("Invalid base64 content"));
    if (bytes->size() > kMaxPhoneFile) return std::unexpected(std::string("file too large (max 25MB)"));

    // Without this, an empty list would skip the loop and return an empty error text.
    if (folders.empty()) return std::unexpected(std::string("no writable directory"));
    std::string last_error;
    for (const auto& folder : folders) {
        if (auto made = platform::create_folders(folder); !made) {
            last_error = wire_error(made.error());
            continue;
        }
        auto path = folder / platform::utf8_path(*cleaned);
        for (unsigned n = 1; taken(path); ++n)
            path = folder / platform::utf8_path(stem + " (" + std::to_string(n) + ")" + extension);
        if (auto written = platform::write_file(path, *bytes); !written) {
            last_error = wire_error(written.error());
            continue;
        }
        return Json(path.string());
    }
    // Reached only when no folder took the file; the text is that of the last one tried.
    return std::unexpected(last_error);
}

std::vector<std::filesystem::path> phone_file_folders() {
    std::vector<std::filesystem::path> folders;
    for (auto which : {platform::UserFolder::Downloads, platform::UserFolder::Desktop})
        if (auto dir = platform::user_folder(which)) folders.push_back(*dir / "Quvera-Remote");
    folders.push_back(platform::user_data_home() / "com.quvera.desktop" / "Quvera-Remote");
    return folders;
}

}  // namespace qv::relay
