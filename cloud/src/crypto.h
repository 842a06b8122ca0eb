#pragma once
// Secrets handling: random tokens, one-way hashes of tokens and keys, password hashes,
// constant-time comparison. Nothing here ever returns or logs a secret it was given.
#include <optional>
#include <string>
#include <string_view>

namespace qvc {

bool crypto_init();

// URL-safe random text carrying `bytes` random bytes.
std::string random_token(size_t bytes = 32);
// Lowercase hex of `bytes` random bytes.
std::string random_hex(size_t bytes);

// A keyed-free 32-byte BLAKE2b digest as lowercase hex: how tokens are stored.
std::string token_digest(std::string_view token);
// Raw 32-byte digest, for constant-time comparison of relay keys.
std::string raw_digest(std::string_view data);

bool constant_time_equal(std::string_view a, std::string_view b);

// libsodium crypto_pwhash (Argon2id) string; empty on failure (out of memory).
std::string password_hash(std::string_view password);
bool password_verify(std::string_view stored_hash, std::string_view password);

std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace qvc
