#include "fs/read.h"

#include <algorithm>

#include "bridge/base64.h"
#include "bridge/errors.h"
#include "platform/files.h"
#include "storage/utf8.h"

namespace qv {

Result read_text(const std::filesystem::path& file, uint64_t limit) {
    auto bytes = platform::read_prefix(file, std::min(limit, kTextReadCap));
    if (!bytes) return std::unexpected(wire_error(bytes.error()));
    // Valid text is moved into the reply untouched; a character cut by the limit (or any
    // invalid byte) becomes U+FFFD.
    return utf8_lossy(std::move(*bytes));
}

Result read_base64(const std::filesystem::path& file) {
    // One byte past the cap is enough to know the file is too large, so a huge file is
    // never held in memory.
    auto bytes = platform::read_prefix(file, kBase64Cap + 1);
    if (!bytes) return std::unexpected(wire_error(bytes.error()));
    if (bytes->size() > kBase64Cap) return std::unexpected(std::string("file too large"));
    return base64_encode(*bytes);
}

}  // namespace qv
