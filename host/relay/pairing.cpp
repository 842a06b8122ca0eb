#include "relay/pairing.h"

#include <sodium.h>

namespace qv::relay {

std::string random_token(size_t length) {
    static constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    if (sodium_init() < 0) std::abort();  // no safe random source: refuse to make a guessable key
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) out.push_back(alphabet[randombytes_uniform(uint32_t(alphabet.size()))]);
    return out;
}

PairingKey::PairingKey() : m_key(random_token(kLength)) {}

std::string PairingKey::current() const {
    std::lock_guard guard(m_lock);
    return m_key;
}

std::string PairingKey::renew() {
    std::string next = random_token(kLength);
    std::lock_guard guard(m_lock);
    m_key = next;
    return next;
}

bool PairingKey::accepts(std::string_view offered) const {
    std::lock_guard guard(m_lock);
    if (offered.size() != m_key.size()) return false;
    // Constant time, so response timing does not leak how much of a guess was right.
    return sodium_memcmp(offered.data(), m_key.data(), m_key.size()) == 0;
}

}  // namespace qv::relay
