/*
 * Exercises signature checking, version comparison and the whole update path with real keys and
 * real transfers. KeyPair plays the signing side; UpdaterFlow serves a manifest and a package from
 * a loopback server and points the updater at a program file in a temporary folder. Most flow
 * tests publish, build an updater, then call check(), download() and install() in that order.
 * Refusals are judged by the error text and, where a program could have been replaced, by the
 * bytes left on disk.
 */
#include "webview/updater/updater.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "testing/files.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "webview/updater/minisign.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// A throwaway signing identity. Each instance draws a new id and key, so two of them stand for a
// signer the build knows and one it does not.
struct KeyPair {
    std::array<unsigned char, 8> id{};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        // libsodium must be started before the random and key calls below. A result of 1, already
        // started, is fine.
        EXPECT_GE(sodium_init(), 0);
        randombytes_buf(id.data(), id.size());
        crypto_sign_keypair(pk, sk);
    }
    std::string public_line() const { return minisign::public_key_line(id, pk); }
    // The default comment names a file but no version, which is enough for tests that check bytes
    // only; vouch() needs a version from somewhere.
    std::string sign(std::string_view file, std::string_view comment = "timestamp:1\tfile:package") const {
        return minisign::sign(file, id, sk, comment);
    }
    // As quvera-sign signs a release: the version and the file name inside the trusted comment.
    std::string release(std::string_view file, std::string_view version, std::string_view name = "pkg.bin") const {
        return sign(file, minisign::release_comment(1, name, version));
    }
};

// Goes from text to verdict as the updater does: parse both, hash the file, verify. A parse
// failure and a failed verification both come back as an error, so callers see one yes or no.
std::expected<void, std::string> check_signature(const KeyPair& keys, std::string_view file,
                                                 const std::string& sig_text) {
    auto key = minisign::parse_public_key(keys.public_line());
    auto sig = minisign::parse_signature(sig_text);
    if (!key) return std::unexpected(key.error());
    if (!sig) return std::unexpected(sig.error());
    minisign::Hasher h;
    h.update(file);
    return minisign::verify(*key, *sig, h.finish());
}

std::string base64(std::string_view text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL: three bytes need a buffer of 5 for 4 characters.
    // Without this cut the NUL would stay in the string.
    out.resize(std::strlen(out.c_str()));
    return out;
}

TEST(Minisign, AcceptsTheSignedFileAndRefusesEveryAlteration) {
    KeyPair keys, other;
    const std::string file = "program bytes \x7f" + std::string(100000, 'x');
    const std::string sig = keys.sign(file);
    EXPECT_TRUE(check_signature(keys, file, sig));

    std::string tampered = file;
    // Flips a single bit and keeps the length, so only the content hash can tell the files apart.
    tampered[5] ^= 1;
    EXPECT_FALSE(check_signature(keys, tampered, sig));
    // Two different mismatches: the right signature under the wrong key, then a signature by the
    // wrong key under the right one.
    EXPECT_FALSE(check_signature(other, file, sig));
    EXPECT_FALSE(check_signature(keys, file, other.sign(file)));

    std::string comment_changed = sig;
    auto at = comment_changed.find("timestamp:1");
    // Replaces 11 characters by 11, leaving the file and its own signature intact. The refusal
    // shows that verify() covers the trusted comment as well.
    comment_changed.replace(at, 11, "timestamp:2");
    EXPECT_FALSE(check_signature(keys, file, comment_changed));

    EXPECT_FALSE(minisign::parse_signature("garbage"));
}

TEST(Minisign, ReadsThePublicKeyInEachWrittenForm) {
    KeyPair keys;
    const std::string line = keys.public_line();
    const std::string file = "untrusted comment: minisign public key\n" + line + "\n";
    // The bare key line, the two-line key file, and that whole file in base64 must all give the
    // same id and key bytes.
    for (const std::string& form : {line, file, base64(file)}) {
        auto key = minisign::parse_public_key(form);
        ASSERT_TRUE(key) << form;
        EXPECT_EQ(key->key_id, keys.id);
        EXPECT_EQ(0, std::memcmp(key->key.data(), keys.pk, sizeof keys.pk));
    }
    EXPECT_FALSE(minisign::parse_public_key(""));
    EXPECT_FALSE(minisign::parse_public_key("RWQnot-a-key"));
}

TEST(UpdaterVersions, CompareNumericallyAndRejectShortForms) {
    // Both this pair and 0.1.2 against 0.1.14 come out the other way when compared as text, where
    // "1" sorts before "9" and "2".
    EXPECT_EQ(compare_versions("1.10.0", "1.9.9"), 1);
    EXPECT_EQ(compare_versions("0.1.14", "0.1.14"), 0);
    EXPECT_EQ(compare_versions("0.1.2", "0.1.14"), -1);
    EXPECT_FALSE(valid_version("1.2"));
    EXPECT_FALSE(valid_version("1.2.x"));
}

// The installed program is a plain file with known text, so a test can tell by reading it whether
// an update took place.
class UpdaterFlow : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(m_program) << "old program"; }

    // The signature is passed in and not made here, so a test can pair a package with a signature
    // that does not fit it. Loops publish to the same manifest address again and count on the
    // latest answer being served.
    void publish(const std::string& version, const std::string& package, const std::string& signature,
                 const std::string& name = "pkg.bin") {
        m_server.on("/updates/latest.json", test::Reply{.body = Json{{"version", version},
                                                                     {"notes", "fixes"},
                                                                     {"url", "/updates/" + name},
                                                                     {"signature", signature}}
                                                                    .dump()});
        m_server.on("/updates/" + name, test::Reply{.body = package});
    }
    // Every updater built here runs as 0.1.0, the mark that the versions in the tests are older or
    // newer than. Updater holds a mutex and cannot be copied or moved, so it has to be returned
    // directly as a temporary.
    Updater make(const std::string& key) {
        return Updater(UpdaterConfig{
            .vendor_base = m_server.url(), .public_key = key, .current_version = "0.1.0", .install_path = m_program});
    }

    KeyPair m_keys;
    test::LoopbackServer m_server;
    test::TempDir m_dir;
    // Must stay declared after m_dir, because members are initialised in declaration order and
    // this one uses it.
    fs::path m_program = m_dir / "quvera";
};

TEST_F(UpdaterFlow, FindsDownloadsWithProgressAndInstallsASignedPackage) {
    // Larger than the 262,144-byte reporting step, so at least one Progress event comes from the
    // chunk callback during the transfer.
    const std::string package(700000, 'N');
    publish("0.2.0", package, m_keys.release(package, "0.2.0"));
    auto updater = make(m_keys.public_line());

    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.2.0");

    std::vector<Json> events;
    std::atomic<bool> abort{false};
    auto got = updater.download([&](const Json& e) { events.push_back(e); }, abort);
    ASSERT_TRUE(got) << got.error();
    // Started, at least one Progress, and Finished. The exact number depends on how the transfer
    // is split into chunks.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    uint64_t sum = 0;
    for (const auto& e : events)
        if (e["event"] == "Progress") sum += e["data"]["chunkLength"].get<uint64_t>();
    // Holds only if the remainder below the reporting step is sent as well, after the last chunk.
    EXPECT_EQ(sum, package.size());

    auto installed = updater.install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::read_file(m_program), package);
    EXPECT_EQ(test::read_file(fs::path(m_program) += ".old"), "old program");
    EXPECT_TRUE(fs::status(m_program).permissions() != fs::perms::none);
    // Windows runs a program by its name, not by a mode bit.
    if (std::string_view(platform::platform_name()) != "windows") {
        // The downloaded file has no execute bit of its own; install() has to add it to the copy.
        EXPECT_NE(fs::status(m_program).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(UpdaterFlow, RefusesATamperedPackageAndLeavesTheProgramAlone) {
    std::string package(5000, 'N');
    // Signed before one byte is changed. Version and file name still agree with the signature, so
    // check() accepts the offer and only the hash in download() can refuse it.
    const std::string signature = m_keys.release(package, "0.2.0");
    package[4000] = 'X';
    publish("0.2.0", package, signature);
    auto updater = make(m_keys.public_line());
    ASSERT_TRUE(updater.check());
    std::atomic<bool> abort{false};
    auto got = updater.download([](const Json&) {}, abort);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("更新包签名校验失败：签名与更新包内容不符"), std::string::npos);
    // The offer is still pending here; install() refuses because no verified file was recorded.
    EXPECT_FALSE(updater.install());
    EXPECT_EQ(test::read_file(m_program), "old program");
}

TEST_F(UpdaterFlow, ReportsNothingWhenNoNewerSignedVersionExists) {
    const std::string package = "p";
    struct Case {
        const char* name;
        std::string version;
        std::string key;
        bool error;
    };
    // A version that is not newer is an ordinary null answer, while a malformed one is an error,
    // although neither leads to an update.
    std::vector<Case> cases = {
        {"same version", "0.1.0", m_keys.public_line(), false},
        {"older version", "0.0.9", m_keys.public_line(), false},
        {"two-number version", "0.3", m_keys.public_line(), true},
    };
    for (const auto& c : cases) {
        // Each package is signed for the very version its manifest claims, so the outcome comes
        // from the version and not from a mismatch.
        publish(c.version, package, m_keys.release(package, c.version));
        auto updater = make(c.key);
        auto found = updater.check();
        if (c.error) {
            EXPECT_FALSE(found) << c.name;
        } else {
            ASSERT_TRUE(found) << c.name << ": " << found.error();
            EXPECT_TRUE(found->is_null()) << c.name;
        }
    }
}

// Each of these once aborted the program from the check that runs shortly after every start.
TEST_F(UpdaterFlow, AManifestFieldOfTheWrongTypeIsAnErrorNotACrash) {
    const std::string package = "p";
    // A valid signature, so that the case with null notes can pass the whole check and be
    // accepted.
    const std::string signature = m_keys.release(package, "0.2.0");
    m_server.on("/updates/pkg.bin", test::Reply{.body = package});
    Json good = {{"version", "0.2.0"}, {"notes", "fixes"}, {"url", "/updates/pkg.bin"}, {"signature", signature}};
    struct Case {
        const char* field;
        Json value;
        std::string error;  // empty: accepted
    } cases[] = {
        {"notes", nullptr, ""},
        {"notes", 3, "更新清单的 notes 字段不是文本"},
        {"version", 20, "更新清单的 version 字段不是文本"},
        {"version", nullptr, "更新清单的 version 字段不是文本"},
        {"url", {{"href", "/updates/pkg.bin"}}, "更新清单的 url 字段不是文本"},
        {"signature", Json::array({signature}), "更新清单的 signature 字段不是文本"},
    };
    for (const auto& c : cases) {
        // Starts from the good manifest each time and spoils one field, so the error can only come
        // from that field.
        Json manifest = good;
        manifest[c.field] = c.value;
        m_server.on("/updates/latest.json", test::Reply{.body = manifest.dump()});
        auto found = make(m_keys.public_line()).check();
        if (c.error.empty()) {
            ASSERT_TRUE(found) << c.field << ": " << found.error();
            EXPECT_EQ((*found)["notes"], "") << c.field;
        } else {
            ASSERT_FALSE(found) << c.field << " " << c.value.dump();
            // The whole message is compared: it must name the field at fault, not just report a
            // failure.
            EXPECT_EQ(found.error(), c.error) << c.field;
        }
    }
}

TEST_F(UpdaterFlow, AnUnpublishedManifestIsNothingToReportAndAKeylessBuildSaysItDoesNotUpdate) {
    auto updater = make(m_keys.public_line());
    auto none = updater.check();  // the server answers 404 for every address
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());

    // A properly signed, newer release is on offer, so the keyless answer can only come from the
    // missing key and not from a lack of updates.
    publish("9.0.0", "p", m_keys.release("p", "9.0.0"));
    auto keyless = make("");
    auto answer = keyless.check();
    // The missing key is an answer with a message, not an error, so a page can show it as a state
    // of the build.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["unsupported"], true);
    EXPECT_NE((*answer)["message"].get<std::string>().find("不会自动更新"), std::string::npos);
}

// The manifest's own fields are unsigned; what is installed is decided by what the package's
// signature vouches for. Every case is a genuinely signed package under a manifest that lies or
// that offers something no newer than the running 0.1.0.
TEST_F(UpdaterFlow, RefusesAManifestThatDisagreesWithItsSignatureAndLeavesTheProgramAlone) {
    const std::string old_package = "the genuine 0.0.5 program";
    // A file name that carries its version. With no version field in the comment, the version is
    // taken from this name.
    const std::string legacy_name = "quvera-0.0.5-linux-x86_64";
    KeyPair stranger;
    struct Case {
        const char* name;
        std::string manifest_version;
        std::string signature;
        std::string file;
        const char* reason;
    };
    // The cases fail at different points of vouch(): the version, the file name, a missing
    // version, the comment's signature, and the key. One offers an older version honestly and is
    // not an error.
    std::vector<Case> cases = {
        {"downgrade under a newer claimed version", "9.9.9", m_keys.release(old_package, "0.0.5", legacy_name),
         legacy_name, "与签名中的版本 v0.0.5 不符"},
        {"downgrade signed before the version field", "9.9.9",
         m_keys.sign(old_package, "timestamp:1\tfile:" + legacy_name + "\thashed"), legacy_name,
         "与签名中的版本 v0.0.5 不符"},
        {"signed version and claim agree but are older", "0.0.5", m_keys.release(old_package, "0.0.5", legacy_name),
         legacy_name, ""},
        {"signature for another file", "0.2.0", m_keys.release(old_package, "0.2.0", "quvera-0.2.0-linux-x86_64"),
         "other.bin", "与签名中的文件名 quvera-0.2.0-linux-x86_64 不符"},
        {"signature that names no version", "0.2.0", m_keys.sign(old_package, "timestamp:1\tfile:pkg.bin"), "pkg.bin",
         "签名中没有版本号"},
        {"trusted comment altered to the claimed version", "9.9.9",
         [&] {
             std::string sig = m_keys.release(old_package, "0.0.5", "pkg.bin");
             // Swaps 13 characters for 13 after signing. The claimed and the commented version now
             // agree, so only the comment's signature gives it away, which is why it is checked
             // before the version is read.
             sig.replace(sig.find("version:0.0.5"), 13, "version:9.9.9");
             return sig;
         }(),
         "pkg.bin", "签名附注被改动"},
        {"signed by a key this build does not trust", "9.9.9", stranger.release(old_package, "9.9.9"), "pkg.bin",
         "不是本程序信任的密钥"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.manifest_version, old_package, c.signature, c.file);
        auto updater = make(m_keys.public_line());
        auto found = updater.check();
        // A case without a reason expects null: 0.0.5 is below 0.1.0, so check() answers before it
        // looks at the signature.
        if (*c.reason == '\0') {
            ASSERT_TRUE(found) << found.error();
            EXPECT_TRUE(found->is_null());
        } else {
            ASSERT_FALSE(found);
            EXPECT_NE(found.error().find(c.reason), std::string::npos) << found.error();
            EXPECT_NE(found.error().find("已拒绝安装"), std::string::npos) << found.error();
        }
        std::atomic<bool> abort{false};
        // Called even after a refused check, to show that neither step goes ahead without an
        // accepted offer.
        EXPECT_FALSE(updater.download([](const Json&) {}, abort));
        EXPECT_FALSE(updater.install());
        EXPECT_EQ(test::read_file(m_program), "old program");
        // install() moves the old program aside before placing the new one, so the absence of
        // ".old" shows that the swap never began.
        EXPECT_FALSE(fs::exists(fs::path(m_program) += ".old"));
    }
}

TEST_F(UpdaterFlow, AcceptsAPackageSignedBeforeTheVersionFieldWhenItsNameCarriesANewerVersion) {
    const std::string package = "the 0.2.0 program";
    const std::string name = "quvera-0.2.0-linux-x86_64";
    // This comment has no version field; 0.2.0 is read from the file name. The same layout with
    // "pkg.bin" as the name is refused in the test above, as it yields no version.
    publish("0.2.0", package, m_keys.sign(package, "timestamp:1\tfile:" + name + "\thashed"), name);
    auto updater = make(m_keys.public_line());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.2.0");
    std::atomic<bool> abort{false};
    ASSERT_TRUE(updater.download([](const Json&) {}, abort));
    ASSERT_TRUE(updater.install());
    EXPECT_EQ(test::read_file(m_program), package);
}

TEST(MinisignRelease, ReadsTheFieldsQuveraSignWrites) {
    // A round trip: the comment written for signing must be read back with the same version and
    // file name, since vouch() depends on both.
    auto release =
        minisign::signed_release(minisign::release_comment(1700000000, "quvera-1.2.3-linux-x86_64", "1.2.3"));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "1.2.3");
    EXPECT_EQ(release->file, "quvera-1.2.3-linux-x86_64");
    // An explicit version field wins over the version inside the name.
    auto both = minisign::signed_release("timestamp:1\tfile:quvera-9.9.9-linux-x86_64\tversion:1.0.0\thashed");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->version, "1.0.0");
}

}  // namespace
}  // namespace qv
