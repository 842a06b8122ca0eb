#include "platform/credentials.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

// One generic credential per key, named after the service as the Linux store's attributes
// are ("Quvera" and the key), so the user finds them together in the Credential Manager.
constexpr const char* kService = "Quvera";

std::wstring target(const std::string& key) { return win::widen(std::string(kService) + ":" + key); }

// The store belongs to the logon session and answers in-process: nothing to wait for.
// A session without one (a service or network logon) is the missing store; anything else
// is the call's own failure.
std::unexpected<Error> failed(const char* call) {
    int code = win::last_error();
    if (code == ERROR_NO_SUCH_LOGON_SESSION) return fail(Fault::NoService, call);
    return fail(call, code);
}

}  // namespace

void credential_warm_up() {}

Outcome<> credential_store(const std::string& key, const std::string& secret) {
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return fail(Fault::TooLarge, "CredWriteW");
    auto name = target(key);
    auto user = win::widen(key);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = name.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = DWORD(secret.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Writing an existing target replaces it.
    if (!::CredWriteW(&cred, 0)) return failed("CredWriteW");
    return {};
}

Outcome<std::optional<std::string>> credential_lookup(const std::string& key) {
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        if (::GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>();
        return failed("CredReadW");
    }
    std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
    return std::optional<std::string>(std::move(secret));
}

Outcome<> credential_remove(const std::string& key) {
    if (!::CredDeleteW(target(key).c_str(), CRED_TYPE_GENERIC, 0) && ::GetLastError() != ERROR_NOT_FOUND)
        return failed("CredDeleteW");
    return {};
}

Outcome<> credential_remove_all() {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    std::wstring filter = win::widen(std::string(kService) + ":*");
    if (!::CredEnumerateW(filter.c_str(), 0, &count, &found)) {
        if (::GetLastError() == ERROR_NOT_FOUND) return {};
        return failed("CredEnumerateW");
    }
    Outcome<> outcome;
    for (DWORD i = 0; i < count; ++i) {
        if (found[i]->Type != CRED_TYPE_GENERIC) continue;
        if (!::CredDeleteW(found[i]->TargetName, CRED_TYPE_GENERIC, 0) && ::GetLastError() != ERROR_NOT_FOUND &&
            outcome)
            outcome = failed("CredDeleteW");
    }
    ::CredFree(found);
    return outcome;
}

}  // namespace qv::platform
