#pragma once
#include <mutex>
#include <string>
#include <string_view>

namespace qv::relay {

// The secret a phone must show before its tasks reach the agent. It lives in memory
// only, so every start of the program (and every renewal) ends the old pairings.
class PairingKey {
public:
    static constexpr size_t kLength = 32;

    PairingKey();
    std::string current() const;
    // Draws a new key; phones paired with the old one are refused from now on.
    std::string renew();
    bool accepts(std::string_view offered) const;

private:
    mutable std::mutex m_lock;
    std::string m_key;
};

// `length` characters drawn uniformly from an alphabet without look-alike characters.
std::string random_token(size_t length);

}  // namespace qv::relay
