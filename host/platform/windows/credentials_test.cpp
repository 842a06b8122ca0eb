#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

namespace qv::platform {
namespace {

TEST(Credentials, RoundTrip) {
    const std::string key = "test-key-" + std::to_string(::GetCurrentProcessId());
    const std::string other = key + "-other";
    ASSERT_TRUE(credential_remove(key));
    ASSERT_TRUE(credential_remove(other));

    auto missing = credential_lookup(key);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    // UTF-8 and a NUL byte come back as stored; a second key stays apart.
    const std::string secret = std::string("sk-密钥") + '\0' + "tail";
    ASSERT_TRUE(credential_store(key, secret));
    ASSERT_TRUE(credential_store(other, "other"));
    EXPECT_EQ(credential_lookup(key).value(), secret);

    ASSERT_TRUE(credential_store(key, "replaced"));
    EXPECT_EQ(credential_lookup(key).value(), "replaced");
    EXPECT_EQ(credential_lookup(other).value(), "other");

    ASSERT_TRUE(credential_remove(key));
    EXPECT_EQ(credential_lookup(key).value(), std::nullopt);
    EXPECT_EQ(credential_lookup(other).value(), "other");
    // Removing what is gone is no failure.
    EXPECT_TRUE(credential_remove(key));
    ASSERT_TRUE(credential_remove(other));
}

TEST(Credentials, RemoveAllTakesEveryKeyOfQuveraAndNothingElse) {
    // Another program's credential whose name starts like ours.
    std::wstring foreign = L"QuveraOther:keep-" + std::to_wstring(::GetCurrentProcessId());
    std::wstring user = L"keep";
    char blob[] = "theirs";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = foreign.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = sizeof blob - 1;
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob);
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&cred, 0));

    ASSERT_TRUE(credential_store("platform.token", "tok"));
    ASSERT_TRUE(credential_store("provider.openai_compatible.http://127.0.0.1:1/v1.模型", "sk"));
    ASSERT_TRUE(credential_remove_all());
    EXPECT_EQ(credential_lookup("platform.token").value(), std::nullopt);
    EXPECT_EQ(credential_lookup("provider.openai_compatible.http://127.0.0.1:1/v1.模型").value(), std::nullopt);
    // Nothing left to remove is no failure.
    EXPECT_TRUE(credential_remove_all());

    PCREDENTIALW kept = nullptr;
    EXPECT_TRUE(::CredReadW(foreign.c_str(), CRED_TYPE_GENERIC, 0, &kept));
    if (kept) ::CredFree(kept);
    ::CredDeleteW(foreign.c_str(), CRED_TYPE_GENERIC, 0);
}

}  // namespace
}  // namespace qv::platform
