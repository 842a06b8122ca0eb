#pragma once
// The signed updater: finds a newer version in the vendor's manifest, downloads its package
// while checking the signature, and puts it in place of the installed program.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/json.h"
#include "webview/updater/minisign.h"

namespace qv {

struct UpdaterConfig {
    std::string vendor_base;  // the manifest is vendor_base + "/updates/latest.json"
    std::string public_key;   // minisign public key; empty means updates are off
    std::string current_version;
    std::filesystem::path install_path;  // the program file that an update replaces
    std::uint64_t max_package_bytes = 512ull << 20;
};

struct PendingUpdate {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;
};

// Progress as the Page expects it: Started (contentLength), Progress (chunkLength), Finished.
using UpdaterProgress = std::function<void(const Json& event)>;

class Updater {
public:
    explicit Updater(UpdaterConfig config);
    ~Updater();

    // A newer signed version ({version, notes}); null when there is none (or no manifest is
    // published); {unsupported, message} when this build cannot verify updates at all.
    std::expected<Json, std::string> check();
    // Downloads the package found by check() and verifies it; nothing is kept unless it verifies.
    std::expected<void, std::string> download(const UpdaterProgress& progress, const std::atomic<bool>& abort);
    // Replaces the installed program by the verified package; the old file stays beside it as ".old".
    std::expected<void, std::string> install();

private:
    // The signature's trusted comment names the manifest's version and file, and that version is
    // newer than the running one; the manifest's own fields are not signed.
    std::expected<void, std::string> vouch(const PendingUpdate& update) const;
    std::expected<void, std::string> verify_file(const std::filesystem::path& file, const PendingUpdate& update) const;

    UpdaterConfig m_config;
    std::optional<minisign::PublicKey> m_key;
    std::string m_key_error;
    std::mutex m_lock;
    std::optional<PendingUpdate> m_pending;
    std::filesystem::path m_work_dir;  // private to this process (mode 0700)
    std::optional<std::filesystem::path> m_verified;
};

// Version text of three dot-separated numbers; -1, 0, 1 like strcmp. Invalid text sorts lowest.
int compare_versions(const std::string& a, const std::string& b);
bool valid_version(const std::string& v);

}  // namespace qv
