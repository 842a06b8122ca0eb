#include "bridge/base64.h"

#include <sodium.h>

namespace qv {
namespace {

std::string encode(std::string_view data, int variant) {
    // The encoded length counts the terminating NUL that libsodium writes.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      variant);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

std::string base64_encode(std::string_view data) { return encode(data, sodium_base64_VARIANT_ORIGINAL); }
std::string base64url_encode(std::string_view data) { return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> base64_decode(std::string_view text) {
    // Padding is optional here: without it the unpadded variant reads the same text.
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace qv
