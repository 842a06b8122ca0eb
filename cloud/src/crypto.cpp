/*
 * Wraps libsodium for tokens, digests, password hashes and base64. crypto_init has to succeed
 * before the rest is used. The encoders share one pattern: size the string for the text plus the
 * terminator libsodium writes, then cut the terminator off. Password hashing and checking both
 * pass through a process-wide slot counter, so callers may block there before any work starts.
 */
#include "crypto.h"

#include <sodium.h>

#include <mutex>
#include <condition_variable>

namespace qvc {

// sodium_init answers 1 when it was already initialised, so a repeated call counts as success too.
bool crypto_init() { return sodium_init() >= 0; }

std::string random_token(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // 32 random bytes need 44 characters of room: 43 of text and the terminator dropped here.
    out.resize(std::char_traits<char>::length(out.c_str()));
    // A plain memset just before the string dies could be optimised away; sodium_memzero is not.
    sodium_memzero(raw.data(), raw.size());
    return out;
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    out.pop_back();
    return out;
}

std::string raw_digest(std::string_view data) {
    std::string out(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return out;
}

std::string token_digest(std::string_view token) {
    std::string raw = raw_digest(token);
    std::string out(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    out.pop_back();
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Compare digests so the time taken does not even depend on the lengths.
    std::string da = raw_digest(a), db = raw_digest(b);
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

namespace {
// Each hash takes tens of megabytes and most of a core: at most two at a time.
std::mutex g_hash_mutex;
std::condition_variable g_hash_cv;
int g_hash_running = 0;

struct HashSlot {
    HashSlot() {
        // Waits while two hashes run, then takes a slot. The holder must be a named local: a
        // temporary would give the slot back before the hashing begins.
        std::unique_lock lock(g_hash_mutex);
        g_hash_cv.wait(lock, [] { return g_hash_running < 2; });
        ++g_hash_running;
    }
    ~HashSlot() {
        {
            std::lock_guard lock(g_hash_mutex);
            --g_hash_running;
        }
        g_hash_cv.notify_one();
    }
};
}  // namespace

std::string password_hash(std::string_view password) {
    HashSlot slot;
    // The result carries its random salt and cost settings, so the same password hashes
    // differently each time and verification needs nothing but this string.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool password_verify(std::string_view stored_hash, std::string_view password) {
    HashSlot slot;
    // libsodium wants a terminated string, which a string_view does not promise.
    std::string h(stored_hash);
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

std::string base64_encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Room for three bytes per started group of four characters: 8 characters get 9 bytes, though
    // they decode to at most 6.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    // No characters are ignored and no end pointer is passed, so a line break or trailing text
    // makes the whole decode fail. Empty input succeeds with an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace qvc
