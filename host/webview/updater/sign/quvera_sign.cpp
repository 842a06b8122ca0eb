// quvera-sign: makes an update signing key and publishes signed update packages in the form
// the updater and quvera-cloud's /updates/ folder expect.
//
//   quvera-sign keygen DIR
//       DIR/update.key (secret, mode 0600), DIR/update.pub (minisign public key file) and
//       DIR/update_key.h (the public key as the build setting QUVERA_UPDATER_PUBKEY).
//       An existing key is kept.
//   quvera-sign package --key FILE --program FILE --version X.Y.Z --out DIR [--notes TEXT]
//                       [--platform linux-x86_64|windows-x86_64]
//       DIR/quvera-X.Y.Z-PLATFORM (linux-x86_64 unless told), its .minisig, DIR/latest.json pointing at it (the signed
//       updater's manifest) and DIR/desktop-version.json (the version announced to the Page).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "webview/updater/minisign.h"

namespace fs = std::filesystem;
using qv::minisign::public_key_line;

namespace {

// First line of the secret key file. parse_secret() skips that line whatever it says, so the
// wording can change without making old keys unreadable.
constexpr const char* kSecretComment = "untrusted comment: quvera update signing key - keep it secret";

// Returns the exit status 1, so that callers can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "quvera-sign: %s\n", message.c_str());
    return 1;
}

// `ok` tells only whether the file could be opened; an empty file gives an empty text with `ok`
// true.
std::string read_file(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mode given to open() counts only for a new file and is narrowed by the umask, so fchmod()
// sets it again: an existing file gets it too, before any content is written.
bool write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    ::fchmod(fd, mode);
    size_t done = 0;
    // write() may take only part of the data, so the loop goes on from where it stopped.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    // Some write errors show up only on closing, so a failed close counts as a failed write.
    return ::close(fd) == 0;
}

std::string base64(const void* data, size_t len) {
    std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), len,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The secret half in libsodium's 64-byte form, which contains the public key; keygen() relies on
// that to rebuild the public files.
struct SecretKey {
    std::array<unsigned char, 8> id{};
    unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
};

// Expects a comment line and then one base64 line. A text without a line break is refused, and so
// is anything but whitespace after the key.
bool parse_secret(const std::string& text, SecretKey& key) {
    auto nl = text.find('\n');
    if (nl == std::string::npos) return false;
    std::string line = text.substr(nl + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    unsigned char raw[8 + crypto_sign_SECRETKEYBYTES];
    size_t len = 0;
    // With no end pointer, libsodium itself refuses leftover characters, which is why trailing
    // whitespace was removed first. The buffer holds exactly the 8-byte id and 64-byte key, so a
    // longer text fails and a shorter one is caught by the length test.
    if (sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != sizeof raw)
        return false;
    std::memcpy(key.id.data(), raw, 8);
    std::memcpy(key.sk, raw + 8, sizeof key.sk);
    sodium_memzero(raw, sizeof raw);
    return true;
}

// Can be run again on the same folder: the existing secret key is read back and the two public
// files are rebuilt from it. A fresh key would have another id, and verify() refuses signatures
// whose id differs from the public key's.
int keygen(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path secret_file = dir / "update.key";
    SecretKey key;
    bool have = false;
    std::string existing = read_file(secret_file, have);
    if (have) {
        // A file that is there but does not parse stops the run, so it is not overwritten.
        if (!parse_secret(existing, key)) return fail(secret_file.string() + " is not a signing key");
    } else {
        randombytes_buf(key.id.data(), key.id.size());
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(pk, key.sk);
        unsigned char raw[8 + crypto_sign_SECRETKEYBYTES];
        std::memcpy(raw, key.id.data(), 8);
        std::memcpy(raw + 8, key.sk, sizeof key.sk);
        std::string text = std::string(kSecretComment) + "\n" + base64(raw, sizeof raw) + "\n";
        sodium_memzero(raw, sizeof raw);
        if (!write_file(secret_file, text, 0600)) return fail("cannot write " + secret_file.string());
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    // Derived from the secret key in both cases, so a kept key and a new one share the code below.
    crypto_sign_ed25519_sk_to_pk(pk, key.sk);
    char id_hex[17];
    // Prints the id's last byte first: bytes 01 02 … 08 become "0807060504030201". Each call
    // writes two digits and a NUL that the next pair overwrites, hence 17 characters in all.
    for (int i = 0; i < 8; ++i) std::snprintf(id_hex + 2 * i, 3, "%02X", key.id[7 - i]);
    const std::string pub =
        std::string("untrusted comment: minisign public key ") + id_hex + "\n" + public_key_line(key.id, pk) + "\n";
    // The whole public key file goes in as one base64 text, which keeps its line breaks out of the
    // string literal; parse_public_key() unwraps that form.
    const std::string header = "// Made by quvera-sign keygen; the public half of " + secret_file.filename().string() +
                               ".\n#define QUVERA_UPDATER_PUBKEY \"" + base64(pub.data(), pub.size()) + "\"\n";
    if (!write_file(dir / "update.pub", pub) || !write_file(dir / "update_key.h", header))
        return fail("cannot write the public key into " + dir.string());
    sodium_memzero(key.sk, sizeof key.sk);
    return 0;
}

std::string utc_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// Options are looked up by their full names, dashes included; names not looked up here are
// ignored. Output files are written only after the signing is done.
int package(const std::map<std::string, std::string>& opt) {
    for (const char* need : {"--key", "--program", "--version", "--out"})
        if (!opt.contains(need)) return fail(std::string("package needs ") + need);
    const std::string version = opt.at("--version");
    bool ok = false;
    // The same number form that signed_release() finds in file names. It also keeps slashes out of
    // the output file's name.
    static const std::regex three_numbers(R"(^\d{1,9}\.\d{1,9}\.\d{1,9}$)");
    if (!std::regex_match(version, three_numbers)) return fail("version must be X.Y.Z");
    SecretKey key;
    std::string secret = read_file(opt.at("--key"), ok);
    if (!ok || !parse_secret(secret, key)) return fail(opt.at("--key") + " is not a signing key");
    // The text is no longer needed once parsed, so the key stays in memory only in `key` until
    // signing is done.
    sodium_memzero(secret.data(), secret.size());
    std::string program = read_file(opt.at("--program"), ok);
    if (!ok || program.empty()) return fail("cannot read " + opt.at("--program"));

    const fs::path out = opt.at("--out");
    std::error_code ec;
    // The error is not looked at here: if the folder cannot be made, the first write below fails
    // and reports it.
    fs::create_directories(out, ec);
    const std::string platform = opt.contains("--platform") ? opt.at("--platform") : "linux-x86_64";
    if (platform != "linux-x86_64" && platform != "windows-x86_64") return fail("unknown platform: " + platform);
    // This one name serves as the output file, the signed file field and the end of the manifest's
    // url, so the three agree.
    const std::string name = "quvera-" + version + "-" + platform;
    // The version and file name are signed too: the manifest's own fields are not, and the
    // updater refuses a manifest that claims another version than the package was signed as.
    const std::string comment = qv::minisign::release_comment(std::time(nullptr), name, version);
    const std::string signature = qv::minisign::sign(program, key.id, key.sk, comment);
    sodium_memzero(key.sk, sizeof key.sk);
    // The signature field carries the full four-line .minisig text, with its line breaks escaped
    // by the JSON writer. The url is a path without a host.
    nlohmann::json manifest = {{"version", version},
                               {"notes", opt.contains("--notes") ? opt.at("--notes") : ""},
                               {"pub_date", utc_now()},
                               {"url", "/updates/" + name},
                               {"signature", signature}};
    // desktop-version.json is the small manifest the start-up banner and the About page read.
    const nlohmann::json announced = {{"version", version}};
    // The chain stops at the first failure, and the package and its signature come first, so
    // latest.json is not written for a package that could not be stored.
    if (!write_file(out / name, program, 0755) || !write_file(out / (name + ".minisig"), signature) ||
        !write_file(out / "latest.json", manifest.dump(2) + "\n") ||
        !write_file(out / "desktop-version.json", announced.dump(2) + "\n"))
        return fail("cannot write into " + out.string());
    std::printf("%s\n", (out / "latest.json").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any other libsodium call. A result of 1 means it was already initialised,
    // so only negative values are failures.
    if (sodium_init() < 0) return fail("libsodium failed to start");
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "package") {
        std::map<std::string, std::string> opt;
        // Takes names and values in pairs, and a repeated option's last value wins. A name left
        // over at the end is not stored; the odd count is refused just below.
        for (int i = 2; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
        if ((argc - 2) % 2 != 0) return fail("every option needs a value");
        return package(opt);
    }
    std::fprintf(stderr,
                 "usage: quvera-sign keygen DIR\n"
                 "       quvera-sign package --key FILE --program FILE --version X.Y.Z --out DIR [--notes TEXT]\n"
                 "                           [--platform linux-x86_64|windows-x86_64]\n");
    // Status 2 marks wrong usage, apart from the 1 that fail() gives.
    return 2;
}
