/*
 * Turns minisign key and signature text into fixed-size structs, checks them with libsodium, and
 * writes the same text forms back out for signing. To check a package, its bytes go through a
 * Hasher, the key and signature texts through their parsers, and all three results meet in
 * verify(). When only the signature text is at hand, verify_comment() can run alone, and
 * signed_release() then reads the version and file name from the comment. signed_release() checks
 * no signature itself, so its result means something only after one of the two verify functions
 * has succeeded. Failures in parsing and checking come back as error texts in std::expected.
 */
#include "webview/updater/minisign.h"

#include <cstring>
#include <regex>
#include <vector>

namespace qv::minisign {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Strict decoding: no characters are skipped, so a space or line break inside the text is refused.
// Callers trim first.
std::expected<std::vector<unsigned char>, std::string> from_base64(std::string_view text) {
    // Four characters give three bytes and the extra 3 cover a partial group, so 56 characters get
    // 45 bytes of room and use 42.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium reports success even when it stops at a foreign
    // character, so the comparison with the text's end is what refuses trailing garbage.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not base64"));
    out.resize(len);
    return out;
}

std::string to_base64(const unsigned char* data, size_t len) {
    // The encoded length includes a terminating NUL, which the resize below cuts off again: 42
    // bytes need a buffer of 57 and give 56 characters.
    std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Blank lines are dropped and CRLF endings trimmed, so "a\r\n\nb" gives "a" and "b". The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = trim(text.substr(0, nl));
        if (!line.empty()) lines.push_back(line);
        // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and read the
        // last line forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    text = trim(text);
    // Declared out here because the views in `lines` point into it after the block below ends.
    std::string decoded_file;
    auto lines = lines_of(text);
    // The bytes 'E', 'd' that open a key always encode to "RW", so a single line starting
    // otherwise can only be a wrapped file.
    if (lines.size() == 1 && !text.starts_with("RW")) {
        // The whole key file, carried as one base64 text.
        auto file = from_base64(text);
        if (!file) return std::unexpected(std::string("更新签名公钥无效"));
        decoded_file.assign(file->begin(), file->end());
        lines = lines_of(decoded_file);
    }
    if (lines.empty()) return std::unexpected(std::string("更新签名公钥为空"));
    // The key is the last line, so a comment line above it is skipped without being checked.
    auto raw = from_base64(lines.back());
    // Two algorithm bytes, an 8-byte key id and a 32-byte key: 42 bytes. The size is tested before
    // the first bytes are read.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("更新签名公钥无效"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    // The order is fixed: untrusted comment, file signature, trusted comment, global signature.
    // The untrusted comment is covered by neither signature and is not kept.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("签名格式无效"));
    auto raw = from_base64(lines[1]);
    if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return std::unexpected(std::string("签名格式无效"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return std::unexpected(std::string("只接受预哈希（ED）签名"));
    auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return std::unexpected(std::string("签名格式无效"));
    Signature sig;
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, crypto_sign_BYTES);
    // Kept exactly as it stands after the prefix, since verify_comment() needs the very bytes that
    // were signed.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
    return sig;
}

// No key is used, and the 64-byte output length set here must equal the one finish() asks for.
Hasher::Hasher() { crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX); }

void Hasher::update(std::string_view chunk) {
    crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

// Ends the stream; hashing another file takes a new Hasher.
std::array<unsigned char, crypto_generichash_BYTES_MAX> Hasher::finish() {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> out{};
    crypto_generichash_final(&m_state, out.data(), out.size());
    return out;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        const std::array<unsigned char, crypto_generichash_BYTES_MAX>& file_hash) {
    // The id only tells which key was used, which gives a clearer error than a failed signature
    // would; the proof is the check below.
    if (sig.key_id != key.key_id) return std::unexpected(std::string("签名所用的密钥不是本程序信任的密钥"));
    if (crypto_sign_verify_detached(sig.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0)
        return std::unexpected(std::string("签名与更新包内容不符"));
    return verify_comment(key, sig);
}

// The global signature covers the 64 signature bytes followed by the comment, so a comment cannot
// be moved to another file's signature.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
    if (sig.key_id != key.key_id) return std::unexpected(std::string("签名所用的密钥不是本程序信任的密钥"));
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return std::unexpected(std::string("签名附注被改动"));
    return {};
}

std::string release_comment(long long timestamp, std::string_view file, std::string_view version) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) +
           "\tversion:" + std::string(version) + "\thashed";
}

std::expected<SignedRelease, std::string> signed_release(std::string_view comment) {
    SignedRelease release;
    // Tells a missing version from an empty one: "version:" with no value is refused below and
    // does not fall back to the file name.
    bool has_version = false;
    while (!comment.empty()) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
        auto colon = field.find(':');
        // Fields without a colon, such as "hashed", are skipped. Unknown names are ignored too,
        // and a repeated field's last value wins.
        if (colon == std::string_view::npos) continue;
        std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
        if (name == "file") release.file = std::string(value);
        if (name == "version") {
            release.version = std::string(value);
            has_version = true;
        }
    }
    if (!has_version) {
        // "quvera-1.4.0-linux-x86_64" gives "1.4.0". At most nine digits a part keeps each number
        // within 32 bits.
        static const std::regex in_name(R"(^quvera-(\d{1,9}\.\d{1,9}\.\d{1,9})-)");
        std::smatch m;
        if (std::regex_search(release.file, m, in_name)) release.version = m[1];
    }
    if (release.version.empty()) return std::unexpected(std::string("签名中没有版本号"));
    return release;
}

// The trusted comment must hold no line break, because parse_signature() accepts exactly four
// lines.
std::string sign(std::string_view file, const std::array<unsigned char, 8>& key_id,
                 const unsigned char (&secret_key)[crypto_sign_SECRETKEYBYTES], std::string_view trusted_comment) {
    Hasher hasher;
    hasher.update(file);
    auto hash = hasher.finish();
    unsigned char raw[2 + 8 + crypto_sign_BYTES] = {'E', 'D'};
    std::memcpy(raw + 2, key_id.data(), 8);
    crypto_sign_detached(raw + 10, nullptr, hash.data(), hash.size(), secret_key);
    // Built from the same bytes in the same order as in verify_comment(); a change to one must be
    // made in the other.
    std::string global(reinterpret_cast<const char*>(raw + 10), crypto_sign_BYTES);
    global += trusted_comment;
    unsigned char global_sig[crypto_sign_BYTES];
    crypto_sign_detached(global_sig, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         secret_key);
    return "untrusted comment: signature from minisign secret key\n" + to_base64(raw, sizeof raw) + "\n" +
           std::string(kTrusted) + std::string(trusted_comment) + "\n" + to_base64(global_sig, sizeof global_sig) +
           "\n";
}

std::string public_key_line(const std::array<unsigned char, 8>& key_id,
                            const unsigned char (&public_key)[crypto_sign_PUBLICKEYBYTES]) {
    unsigned char raw[2 + 8 + crypto_sign_PUBLICKEYBYTES] = {'E', 'd'};
    std::memcpy(raw + 2, key_id.data(), 8);
    std::memcpy(raw + 10, public_key, crypto_sign_PUBLICKEYBYTES);
    return to_base64(raw, sizeof raw);
}

}  // namespace qv::minisign
