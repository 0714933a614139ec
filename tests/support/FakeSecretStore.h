#pragma once

// An in-memory secret store for unit tests, and a guard that installs one as
// the process-wide store for the length of a test.

#include "Jovix/JXSecretStore.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PackhallTest {

class FakeSecretStore : public IJXSecretStore {
public:
    struct Item {
        SJXSecretAttributes attributes;
        std::string label;
        std::string secret;
    };

    EResult_t Lookup(const SJXSecretAttributes& attributes, SJXSecret& found) override;
    EResult_t Store(const SJXSecretAttributes& attributes, const std::string& label,
                    const std::string& secret) override;
    EResult_t Remove(const SJXSecretAttributes& attributes) override;

    // While set, every operation answers eSecretUnavailable, as when no
    // secret service runs.
    void SetUnavailable(bool unavailable);

    std::vector<Item> Items() const;
    // How many operations were asked of the store.
    int Calls() const;

private:
    mutable std::mutex m_lock;
    std::vector<Item> m_items;
    bool m_unavailable = false;
    int m_calls = 0;
};

// Installs a fresh FakeSecretStore as the process-wide store and puts the
// previous store back when it goes away.
class ScopedFakeSecretStore {
public:
    ScopedFakeSecretStore();
    ~ScopedFakeSecretStore();
    ScopedFakeSecretStore(const ScopedFakeSecretStore&) = delete;
    ScopedFakeSecretStore& operator=(const ScopedFakeSecretStore&) = delete;

    FakeSecretStore& operator*() const { return *m_store; }
    FakeSecretStore* operator->() const { return m_store.get(); }

private:
    std::shared_ptr<FakeSecretStore> m_store;
    std::shared_ptr<IJXSecretStore> m_previous;
};

} // namespace PackhallTest
