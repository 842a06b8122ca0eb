/*
 * Writes or copies a file once its parent folder exists, stopping at the first failure and
 * returning it as wire text. A write answers null on success. Folders already created stay behind
 * if the later step fails.
 */
#include "fs/write.h"

#include "bridge/errors.h"
#include "platform/files.h"

namespace qv {
namespace {

std::expected<void, std::string> make_parent(const std::filesystem::path& file) {
    auto parent = file.parent_path();
    // A bare name such as "notes.txt" has no parent part, so there is nothing to create.
    if (parent.empty()) return {};
    if (auto made = platform::create_folders(parent); !made) return std::unexpected(wire_error(made.error()));
    return {};
}

}  // namespace

Result write_text(const std::filesystem::path& file, std::string_view content) {
    if (auto p = make_parent(file); !p) return std::unexpected(p.error());
    if (auto w = platform::write_file(file, content); !w) return std::unexpected(wire_error(w.error()));
    return nullptr;
}

Result copy_to(const std::filesystem::path& src, const std::filesystem::path& dst) {
    if (auto p = make_parent(dst); !p) return std::unexpected(p.error());
    auto copied = platform::copy_file(src, dst);
    if (!copied) return std::unexpected(wire_error(copied.error()));
    return *copied;
}

}  // namespace qv
