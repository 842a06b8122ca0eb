#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct EmbeddedAsset {
    const char* path;
    const unsigned char* data;
    uint64_t size;
};

// The files compiled into the program (the Page, the shell client, the mobile page).
class AssetStore {
public:
    // `in_program_file`: the bytes are part of the program's own file mapping, so pages of them
    // may be dropped and read back from the file later.
    explicit AssetStore(std::span<const EmbeddedAsset> assets, bool in_program_file = false)
        : m_assets(assets), m_in_program_file(in_program_file) {}
    static AssetStore embedded();  // defined next to main(), where the table is linked
    bool in_program_file() const { return m_in_program_file; }

    // Looks a request path up; "/" means "/index.html". The query and fragment are ignored.
    std::optional<std::string_view> find(std::string_view request_path) const;

private:
    std::span<const EmbeddedAsset> m_assets;
    bool m_in_program_file;
};

std::string_view mime_type(std::string_view path);

// The content security policy the Page runs under, in every transport.
std::string_view page_csp();

}  // namespace qv
