#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/gtk_thread.h"

namespace qv::platform {
namespace {

const SecretSchema kSchema = {"com.quvera.desktop.Credential",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SecretSchemaAttributeType(0)}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
constexpr const char* kService = "Quvera";

// An unlock prompt may need the user, but a store that never answers must not hang
// the command forever.
constexpr std::chrono::seconds kStoreWait{30};

Error describe(const char* call, GError* error) {
    bool no_service =
        error->domain == G_IO_ERROR ||
        (error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED));
    std::string detail = error->message ? error->message : "";
    g_error_free(error);
    return Error::of(no_service ? Fault::NoService : Fault::Refused, call, detail);
}

// libsecret's calls block on D-Bus (and on an unlock prompt). They run one at a time, in call
// order, on one thread that lives as long as the process; the caller waits with a bound, so a
// store that never answers fails the command instead of holding it.
class StoreThread {
public:
    static StoreThread& get() {
        static auto* thread = new StoreThread();  // never destroyed: a call may still be running at exit
        return *thread;
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard guard(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    StoreThread() {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock guard(m_lock);
                    m_wake.wait(guard, [this] { return !m_jobs.empty(); });
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                job();
            }
        }).detach();
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

constexpr const char* kLocked = "系统密钥环已锁定：请先解锁密钥环后再试，凭据不会以明文保存";

Error locked(const char* call) { return Error::of(Fault::Refused, call, kLocked); }

// A locked keyring hides its items from a lookup, which then reads as "nothing stored" or waits
// for an unlock prompt nobody answers, and refuses a store in English. So whether it is locked
// is asked first, without prompting.
bool default_collection_locked() {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service) return false;  // the call itself reports a missing service
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    bool is_locked = collection && secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    g_object_unref(service);
    return is_locked;
}

bool item_locked(const std::string& key) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service) return false;
    GHashTable* attributes = secret_attributes_build(&kSchema, "service", kService, "key", key.c_str(), nullptr);
    GList* items = secret_service_search_sync(service, &kSchema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    bool any_locked = false;
    for (GList* i = items; i; i = i->next) any_locked = any_locked || secret_item_get_locked(SECRET_ITEM(i->data));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return any_locked;
}

template <typename T>
Outcome<T> on_store_thread(std::function<Outcome<T>()> call) {
    auto pending = std::make_shared<gtk::Pending<Outcome<T>>>();
    StoreThread::get().post([pending, call = std::move(call)] { pending->set(call()); });
    auto result = pending->wait(kStoreWait);
    if (!result) return fail(Fault::TimedOut, "Secret Service");
    return std::move(*result);
}

}  // namespace

void credential_warm_up() {
    StoreThread::get().post([] {
        // The service object is shared by every later call; opening its session now moves the
        // D-Bus connection and the key exchange out of the first lookup.
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service) g_object_unref(service);
        if (error) g_error_free(error);  // the lookup that follows reports it properly
    });
}

Outcome<> credential_store(const std::string& key, const std::string& secret) {
    auto outcome = on_store_thread<bool>([key, secret]() -> Outcome<bool> {
        if (default_collection_locked()) return std::unexpected(locked("secret_password_store"));
        GError* error = nullptr;
        SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
        std::string label = std::string(kService) + ": " + key;
        gboolean ok =
            secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                              &error, "service", kService, "key", key.c_str(), nullptr);
        secret_value_unref(value);
        if (!ok)
            return std::unexpected(error ? describe("secret_password_store", error)
                                         : Error::of(Fault::Refused, "secret_password_store"));
        return true;
    });
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

Outcome<std::optional<std::string>> credential_lookup(const std::string& key) {
    return on_store_thread<std::optional<std::string>>([key]() -> Outcome<std::optional<std::string>> {
        if (item_locked(key)) return std::unexpected(locked("secret_password_lookup"));
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "service", kService, "key",
                                                                key.c_str(), nullptr);
        if (error) {
            if (value) secret_value_unref(value);
            return std::unexpected(describe("secret_password_lookup", error));
        }
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(secret));
    });
}

Outcome<> credential_remove_all() {
    auto outcome = on_store_thread<bool>([]() -> Outcome<bool> {
        GError* error = nullptr;
        // Matching on the service alone takes every key of it.
        secret_password_clear_sync(&kSchema, nullptr, &error, "service", kService, nullptr);
        if (error) return std::unexpected(describe("secret_password_clear", error));
        return true;
    });
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

Outcome<> credential_remove(const std::string& key) {
    auto outcome = on_store_thread<bool>([key]() -> Outcome<bool> {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove: also success.
        secret_password_clear_sync(&kSchema, nullptr, &error, "service", kService, "key", key.c_str(), nullptr);
        if (error) return std::unexpected(describe("secret_password_clear", error));
        return true;
    });
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

}  // namespace qv::platform
