/*
 * Stores, looks up and removes passwords through libsecret's synchronous calls, under one fixed
 * schema. Each operation builds an attribute table from the caller's attributes, makes one
 * libsecret request, and turns any GError into eSecretUnavailable through Unavailable, which logs
 * each distinct reason once. Empty attributes are answered with eSecretUnavailable before
 * libsecret is reached. One process-wide instance, guarded by a single mutex, is created lazily by
 * GetInstance and can be replaced with SetInstance.
 */
#include "Jovix/Linux/LJXSecretStore.h"
#include "Jovix/JXLog.h"

#include <libsecret/secret.h>

#include <mutex>
#include <set>
#include <string>

namespace {

const SecretSchema* Schema()
{
    // With SECRET_SCHEMA_NONE, libsecret also matches the schema name, so only items stored under
    // this schema are found. The entry with a null name ends the attribute list.
    static const SecretSchema schema = {
        "org.norvane.Packhall.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// A GHashTable of the attributes that are set. The table copies every text.
struct AttributeTable {
    explicit AttributeTable(const SJXSecretAttributes& a)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        Add("service", a.service);
        Add("account", a.account);
        Add("server", a.server);
        // A port of 0 counts as unset and is left out, so it matches any stored port. A port of
        // 443 is stored as the text "443".
        if (a.port != 0)
            Add("port", std::to_string(a.port));
    }
    ~AttributeTable() { g_hash_table_unref(table); }
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;

    void Add(const char* name, const std::string& value)
    {
        // An empty value is not inserted, so an unset attribute does not narrow the match at all,
        // rather than matching an empty stored value.
        if (!value.empty())
            g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
    }

    GHashTable* table;
};

// Logs why the secret service did not answer, once per process for each
// operation and reason: without a keyring every start of a program asks it
// several times and would repeat the same line. A failed look-up is what
// every program meets at its start where no keyring runs: information, worded
// by what it means; a secret that could not be kept or read is a warning. The
// message comes from libsecret or D-Bus and never holds a secret.
IJXSecretStore::EResult_t Unavailable(const char* operation, GError* error)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    // A null error gives the reason "no secret service", as happens in Store when the call returns
    // false without setting an error.
    const std::string reason = error && error->message ? error->message : "no secret service";
    const bool lookUp = std::string(operation) == "look-up";
    const std::string line = lookUp ? "secret store: no keyring answers, so saved passwords cannot be read and new "
                                      "ones are not kept (look-up failed: " + reason + ")"
                                    : std::string("secret store: ") + operation + " failed: " + reason;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only 16 distinct lines are remembered. Once the set is full, no new reason is logged, so
        // the set stops growing.
        first = said.size() < 16 && said.insert(line).second;
    }
    if (first)
        JXLogText(lookUp ? EJXLogLevel::Info : EJXLogLevel::Warning, line);
    // Unavailable takes ownership of the error and frees it, so callers must not touch it after
    // the call.
    if (error)
        g_error_free(error);
    return IJXSecretStore::eSecretUnavailable;
}

} // namespace

IJXSecretStore::EResult_t LJXSecretStore::Lookup(const SJXSecretAttributes& attributes, SJXSecret& found)
{
    if (attributes.IsEmpty())
        return eSecretUnavailable;
    AttributeTable table(attributes);
    GError* error = nullptr;
    // The UNLOCK flag lets libsecret unlock a locked collection, and LOAD_SECRETS fetches the
    // values with the items.
    GList* items = secret_password_searchv_sync(
        Schema(), table.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    // The list is freed even on error, in case it holds items.
    if (error) {
        g_list_free_full(items, g_object_unref);
        return Unavailable("look-up", error);
    }
    EResult_t result = eSecretNotFound;
    // The loop stops at the first item whose value can be read. Items without a value are skipped,
    // and if no item has one, the result stays eSecretNotFound.
    for (GList* i = items; i && result != eSecretOk; i = i->next) {
        auto* item = static_cast<SecretRetrievable*>(i->data);
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
        if (error) {
            g_list_free_full(items, g_object_unref);
            return Unavailable("reading a secret", error);
        }
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The value is copied with its length, so embedded NUL bytes are kept.
        found.secret.assign(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        // The account is cleared first, so a value left in found by the caller does not survive
        // when the item has no account attribute.
        found.account.clear();
        if (GHashTable* stored = secret_retrievable_get_attributes(item)) {
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(stored, "account")))
                found.account = account;
            g_hash_table_unref(stored);
        }
        result = eSecretOk;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

IJXSecretStore::EResult_t LJXSecretStore::Store(const SJXSecretAttributes& attributes, const std::string& label,
                                                const std::string& secret)
{
    if (attributes.IsEmpty())
        return eSecretUnavailable;
    AttributeTable table(attributes);
    GError* error = nullptr;
    // The secret is passed as C text, so it ends at its first NUL byte.
    gboolean ok = secret_password_storev_sync(Schema(), table.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              secret.c_str(), nullptr, &error);
    if (!ok || error)
        return Unavailable("store", error);
    return eSecretOk;
}

IJXSecretStore::EResult_t LJXSecretStore::Remove(const SJXSecretAttributes& attributes)
{
    if (attributes.IsEmpty())
        return eSecretUnavailable;
    AttributeTable table(attributes);
    GError* error = nullptr;
    // Clearing removes one matching item per call; repeat until none is left.
    bool removedAny = false;
    // The loop ends either when nothing matches (false, no error) or on an error. An error after
    // some removals still reports eSecretUnavailable.
    while (secret_password_clearv_sync(Schema(), table.table, nullptr, &error))
        removedAny = true;
    if (error)
        return Unavailable("removal", error);
    return removedAny ? eSecretOk : eSecretNotFound;
}

namespace {

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IJXSecretStore>& InstanceSlot()
{
    static std::shared_ptr<IJXSecretStore> slot;
    return slot;
}

} // namespace

std::shared_ptr<IJXSecretStore> IJXSecretStore::GetInstance()
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    auto& slot = InstanceSlot();
    // The store is created under the lock, so concurrent first calls share one store.
    if (!slot)
        slot = std::make_shared<LJXSecretStore>();
    return slot;
}

std::shared_ptr<IJXSecretStore> IJXSecretStore::SetInstance(std::shared_ptr<IJXSecretStore> store)
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    auto& slot = InstanceSlot();
    // The replaced store is returned to the caller. Setting null makes the next GetInstance create
    // a new LJXSecretStore.
    std::shared_ptr<IJXSecretStore> previous = slot;
    slot = std::move(store);
    return previous;
}
