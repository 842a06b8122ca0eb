#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

// File access for the file, settings and store commands. Failures carry the call and the
// system's error number; the bridge turns them into the wire text.
namespace qv::platform {

// The characters that separate the components of a path written as text.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// The path named by UTF-8 text, the Host's own encoding. A path made from a plain
// std::string takes its bytes in the C library's code page on Windows, which garbles every
// name that is not ASCII; malformed bytes become U+FFFD there.
std::filesystem::path utf8_path(std::string_view utf8);

// Reads at most `limit` bytes from the start of the file. Memory follows the file's real
// size, never the limit, so a huge limit is safe.
Outcome<std::string> read_prefix(const std::filesystem::path& file, uint64_t limit);

// Creates or truncates the file and writes `data`.
Outcome<> write_file(const std::filesystem::path& file, std::string_view data);

// Appends `data` with a single write on a file opened for appending, so concurrent
// appends of whole records never interleave. A record always starts a line of its own:
// after a last line cut short (no line feed: a stop in the middle of a write), a line
// feed goes first, so the new record is not glued to the torn one.
Outcome<> append_record(const std::filesystem::path& file, std::string_view data);

// Replaces the file's contents so that the file, even after a crash, holds either the old
// or the new data, never a part: the data goes to a temporary file of a unique name in the
// same folder, reaches the disk, and is renamed over the file. Calls are serialised, so of
// concurrent replacements the last one to run wins whole. A failure leaves no temporary file.
Outcome<> replace_contents(const std::filesystem::path& file, std::string_view data);

// Creates the folder and its missing parents; an existing folder is success.
Outcome<> create_folders(const std::filesystem::path& dir);

// Copies contents and permission bits, replacing `to`; answers the bytes copied.
Outcome<uint64_t> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct PathStatus {
    bool is_dir = false;
    uint64_t size = 0;
    uint64_t modified_ms = 0;  // 0 when not after 1970
};
// Status of the path, links followed.
Outcome<PathStatus> path_status(const std::filesystem::path& path);

// One entry of a folder listing, as the listing describes it (links not followed).
struct ListedEntry {
    std::string_view name;
    bool is_dir = false;  // a link to a folder is not a folder here
    uint64_t size = 0;    // 0 for folders
};
// Lists a folder in the system's order, without "." and "..".
Outcome<> list_folder(const std::filesystem::path& dir, const std::function<void(const ListedEntry&)>& each);

// A fast walk of one folder for name searches: `each` gets the entry name and whether it
// is a folder with links followed, and returns false to stop early. A folder that cannot be
// opened answers false.
bool scan_folder(const std::string& dir, const std::function<bool(std::string_view name, bool is_dir)>& each);

// `dir` joined with an entry name, the way the system writes paths.
std::string join_path(std::string_view dir, std::string_view name);

// The process's current folder.
Outcome<std::filesystem::path> current_folder();

}  // namespace qv::platform
