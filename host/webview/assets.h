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
    explicit AssetStore(std::span<const EmbeddedAsset> assets) : m_assets(assets) {}
    static AssetStore embedded();  // defined next to main(), where the table is linked

    // Looks a request path up; "/" means "/index.html". The query and fragment are ignored.
    std::optional<std::string_view> find(std::string_view request_path) const;

private:
    std::span<const EmbeddedAsset> m_assets;
};

std::string_view mime_type(std::string_view path);

// The content security policy the Page runs under, in every transport.
std::string_view page_csp();

}  // namespace qv
