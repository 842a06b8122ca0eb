/*
 * Makes random hex tokens with libsodium and compares offered tokens against the expected one.
 */
#include "webview/token.h"

#include <sodium.h>

namespace qv {

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool same_token(std::string_view offered, std::string_view ours) {
    // An empty expected token matches nothing; sizes must agree first because sodium_memcmp reads
    // equally many bytes from both.
    return !ours.empty() && offered.size() == ours.size() &&
           sodium_memcmp(offered.data(), ours.data(), ours.size()) == 0;
}

}  // namespace qv
