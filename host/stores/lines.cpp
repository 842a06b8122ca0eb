#include "stores/lines.h"

#include <algorithm>
#include <limits>

#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"

namespace qv {

// The views point into the caller's buffer, which must outlive them. Only a carriage return right
// before the line feed goes, so "a\rb\n" stays "a\rb".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            out.push_back(text);  // a last line cut short by a stop mid-write
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result load_lines(const std::filesystem::path& file, uint64_t max_lines) {
    if (!platform::path_status(file)) return Json::array();
    auto text = platform::read_prefix(file, std::numeric_limits<uint64_t>::max());
    if (!text) return std::unexpected(wire_error(text.error()));
    // One damaged line (a record torn by a full disk, cut inside a character) costs that line
    // only: the records around it are whole and still load.
    auto lines = split_lines(*text);
    std::erase_if(lines, [](std::string_view line) { return !is_valid_utf8(line); });
    size_t keep = size_t(std::min<uint64_t>(max_lines, lines.size()));
    Json out = Json::array();
    for (size_t i = lines.size() - keep; i < lines.size(); ++i) out.push_back(std::string(lines[i]));
    return out;
}

Result append_line(const std::filesystem::path& file, std::string_view line) {
    if (auto made = platform::create_folders(file.parent_path()); !made)
        return std::unexpected(wire_error(made.error()));
    std::string record;
    record.reserve(line.size() + 1);
    record.append(line);
    record.push_back('\n');
    if (auto w = platform::append_record(file, record); !w) return std::unexpected(wire_error(w.error()));
    return nullptr;
}

}  // namespace qv
