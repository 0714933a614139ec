/*
 * Stands in for the secret store in memory: items in insertion order under one mutex, a call
 * counter, and a switch that makes every operation answer unavailable. ScopedFakeSecretStore
 * installs a fresh store as the IJXSecretStore instance for its lifetime and puts the previous
 * instance back when it ends.
 */
#include "support/FakeSecretStore.h"

namespace PackhallTest {

namespace {

// True when every attribute set in `wanted` equals the stored one.
bool Matches(const SJXSecretAttributes& stored, const SJXSecretAttributes& wanted)
{
    // Empty strings and port 0 match anything: a wanted {service "s", port 0} matches every item
    // whose service is "s".
    return (wanted.service.empty() || wanted.service == stored.service) &&
           (wanted.account.empty() || wanted.account == stored.account) &&
           (wanted.server.empty() || wanted.server == stored.server) &&
           (wanted.port == 0 || wanted.port == stored.port);
}

bool Same(const SJXSecretAttributes& a, const SJXSecretAttributes& b)
{
    // An exact comparison; Store uses it, so an unset field is not a wildcard there.
    return a.service == b.service && a.account == b.account && a.server == b.server && a.port == b.port;
}

} // namespace

IJXSecretStore::EResult_t FakeSecretStore::Lookup(const SJXSecretAttributes& attributes, SJXSecret& found)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the checks, so refused calls count too.
    ++m_calls;
    if (m_unavailable || attributes.IsEmpty())
        return eSecretUnavailable;
    // When several items fit, the first one stored wins.
    for (const Item& item : m_items) {
        if (Matches(item.attributes, attributes)) {
            found.account = item.attributes.account;
            found.secret = item.secret;
            return eSecretOk;
        }
    }
    return eSecretNotFound;
}

IJXSecretStore::EResult_t FakeSecretStore::Store(const SJXSecretAttributes& attributes, const std::string& label,
                                                 const std::string& secret)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls;
    if (m_unavailable || attributes.IsEmpty())
        return eSecretUnavailable;
    for (Item& item : m_items) {
        // Only an item with identical attributes is replaced; any other is appended, so items that
        // differ in one field are kept side by side.
        if (Same(item.attributes, attributes)) {
            item.label = label;
            item.secret = secret;
            return eSecretOk;
        }
    }
    m_items.push_back({attributes, label, secret});
    return eSecretOk;
}

IJXSecretStore::EResult_t FakeSecretStore::Remove(const SJXSecretAttributes& attributes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls;
    if (m_unavailable || attributes.IsEmpty())
        return eSecretUnavailable;
    auto before = m_items.size();
    // Removes every item that matches, so wildcard attributes can remove several items at once.
    std::erase_if(m_items, [&](const Item& item) { return Matches(item.attributes, attributes); });
    return m_items.size() == before ? eSecretNotFound : eSecretOk;
}

void FakeSecretStore::SetUnavailable(bool unavailable)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_unavailable = unavailable;
}

std::vector<FakeSecretStore::Item> FakeSecretStore::Items() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items;
}

int FakeSecretStore::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

ScopedFakeSecretStore::ScopedFakeSecretStore()
    : m_store(std::make_shared<FakeSecretStore>()), m_previous(IJXSecretStore::SetInstance(m_store))
{
}

ScopedFakeSecretStore::~ScopedFakeSecretStore()
{
    IJXSecretStore::SetInstance(m_previous);
}

} // namespace PackhallTest
