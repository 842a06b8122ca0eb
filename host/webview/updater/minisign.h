#pragma once
// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file) as the updater checks them.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Accepts the key line ("RW..."), the whole public key file, or that file as base64 text.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Only hashed signatures ("ED") are accepted; the legacy form would need the whole file in memory.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// BLAKE2b-512 over a stream of chunks.
class Hasher {
public:
    Hasher();
    void update(std::string_view chunk);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> finish();

private:
    crypto_generichash_state m_state;
};

// Checks the file hash and the trusted comment against the key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        const std::array<unsigned char, crypto_generichash_BYTES_MAX>& file_hash);

// Only the trusted comment's signature: what a manifest's signature vouches for can be read
// before the package is downloaded.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig);

// What an update package's signature vouches for besides its bytes. The trusted comment holds
// tab-separated "name:value" fields: "timestamp:N<TAB>file:NAME<TAB>version:X.Y.Z<TAB>hashed".
// Packages signed before the version field carried it only inside the file name
// ("quvera-X.Y.Z-…"), which is read as the version then.
struct SignedRelease {
    std::string version;
    std::string file;
};
std::string release_comment(long long timestamp, std::string_view file, std::string_view version);
std::expected<SignedRelease, std::string> signed_release(std::string_view trusted_comment);

// Signs as the minisign tool does; used to publish packages and in tests.
std::string sign(std::string_view file, const std::array<unsigned char, 8>& key_id,
                 const unsigned char (&secret_key)[crypto_sign_SECRETKEYBYTES], std::string_view trusted_comment);
std::string public_key_line(const std::array<unsigned char, 8>& key_id,
                            const unsigned char (&public_key)[crypto_sign_PUBLICKEYBYTES]);

}  // namespace qv::minisign
