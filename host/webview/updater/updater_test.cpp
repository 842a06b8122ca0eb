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

struct KeyPair {
    std::array<unsigned char, 8> id{};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        randombytes_buf(id.data(), id.size());
        crypto_sign_keypair(pk, sk);
    }
    std::string public_line() const { return minisign::public_key_line(id, pk); }
    std::string sign(std::string_view file, std::string_view comment = "timestamp:1 file:package") const {
        return minisign::sign(file, id, sk, comment);
    }
};

std::expected<void, std::string> check_signature(const KeyPair& keys, std::string_view file, const std::string& sig_text) {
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
    out.resize(std::strlen(out.c_str()));
    return out;
}

TEST(Minisign, AcceptsTheSignedFileAndRefusesEveryAlteration) {
    KeyPair keys, other;
    const std::string file = "program bytes \x7f" + std::string(100000, 'x');
    const std::string sig = keys.sign(file);
    EXPECT_TRUE(check_signature(keys, file, sig));

    std::string tampered = file;
    tampered[5] ^= 1;
    EXPECT_FALSE(check_signature(keys, tampered, sig));
    EXPECT_FALSE(check_signature(other, file, sig));
    EXPECT_FALSE(check_signature(keys, file, other.sign(file)));

    std::string comment_changed = sig;
    auto at = comment_changed.find("timestamp:1");
    comment_changed.replace(at, 11, "timestamp:2");
    EXPECT_FALSE(check_signature(keys, file, comment_changed));

    EXPECT_FALSE(minisign::parse_signature("garbage"));
}

TEST(Minisign, ReadsThePublicKeyInEachWrittenForm) {
    KeyPair keys;
    const std::string line = keys.public_line();
    const std::string file = "untrusted comment: minisign public key\n" + line + "\n";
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
    EXPECT_EQ(compare_versions("1.10.0", "1.9.9"), 1);
    EXPECT_EQ(compare_versions("0.1.14", "0.1.14"), 0);
    EXPECT_EQ(compare_versions("0.1.2", "0.1.14"), -1);
    EXPECT_FALSE(valid_version("1.2"));
    EXPECT_FALSE(valid_version("1.2.x"));
}


class UpdaterFlow : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(m_program) << "old program"; }

    void publish(const std::string& version, const std::string& package, const std::string& signature) {
        m_server.on("/updates/latest.json",
                    test::Reply{.body = Json{{"version", version}, {"notes", "fixes"}, {"url", "/updates/pkg.bin"},
                                             {"signature", signature}}
                                            .dump()});
        m_server.on("/updates/pkg.bin", test::Reply{.body = package});
    }
    Updater make(const std::string& key) {
        return Updater(UpdaterConfig{.vendor_base = m_server.url(), .public_key = key, .current_version = "0.1.0",
                                     .install_path = m_program});
    }

    KeyPair m_keys;
    test::LoopbackServer m_server;
    test::TempDir m_dir;
    fs::path m_program = m_dir / "quvera";
};

TEST_F(UpdaterFlow, FindsDownloadsWithProgressAndInstallsASignedPackage) {
    const std::string package(700000, 'N');
    publish("0.2.0", package, m_keys.sign(package));
    auto updater = make(m_keys.public_line());

    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.2.0");

    std::vector<Json> events;
    std::atomic<bool> abort{false};
    auto got = updater.download([&](const Json& e) { events.push_back(e); }, abort);
    ASSERT_TRUE(got) << got.error();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    uint64_t sum = 0;
    for (const auto& e : events)
        if (e["event"] == "Progress") sum += e["data"]["chunkLength"].get<uint64_t>();
    EXPECT_EQ(sum, package.size());

    auto installed = updater.install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::read_file(m_program), package);
    EXPECT_EQ(test::read_file(m_program.string() + ".old"), "old program");
    EXPECT_TRUE(fs::status(m_program).permissions() != fs::perms::none);
    // Windows runs a program by its name, not by a mode bit.
    if (std::string_view(platform::platform_name()) != "windows") {
        EXPECT_NE(fs::status(m_program).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(UpdaterFlow, RefusesATamperedPackageAndLeavesTheProgramAlone) {
    std::string package(5000, 'N');
    const std::string signature = m_keys.sign(package);
    package[4000] = 'X';
    publish("0.2.0", package, signature);
    auto updater = make(m_keys.public_line());
    ASSERT_TRUE(updater.check());
    std::atomic<bool> abort{false};
    auto got = updater.download([](const Json&) {}, abort);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("更新包签名校验失败：签名与更新包内容不符"), std::string::npos);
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
    std::vector<Case> cases = {
        {"same version", "0.1.0", m_keys.public_line(), false},
        {"older version", "0.0.9", m_keys.public_line(), false},
        {"no key in this build", "9.0.0", "", false},
        {"two-number version", "0.3", m_keys.public_line(), true},
    };
    for (const auto& c : cases) {
        publish(c.version, package, m_keys.sign(package));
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

}  // namespace
}  // namespace qv
