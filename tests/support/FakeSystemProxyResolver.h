#pragma once

// A system proxy resolver for unit tests: answers every look-up with a list
// the test sets (or an error), from the caller's thread-default context as
// GIO does, and reports configuration changes when the test says so.

#include "Jovix/JXHttpRequest/Linux/JXSystemProxyResolver.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PackhallTest {

class FakeSystemProxyResolver : public IJXSystemProxyResolver {
public:
    ~FakeSystemProxyResolver() override;

    void LookupAsync(const std::string& url, GCancellable* cancellable, LookupDone_t done) override;
    unsigned long AddChangeHandler(std::function<void()> handler) override;
    void RemoveChangeHandler(unsigned long id) override;
    bool IsManualConfiguration() const override;

    // Whether later look-ups count as proxies set by hand (not at first).
    void SetManual(bool manual);

    // The answer to later look-ups: these proxy addresses ("direct://" at
    // first), or an error.
    void SetProxies(std::vector<std::string> proxies);
    void SetError(const std::string& message);
    // While held, look-ups get no answer (as a proxy script that never
    // ends), even when cancelled; ReleaseHeld answers them late.
    void SetHold(bool hold);
    void ReleaseHeld(const std::vector<std::string>& proxies);
    // When set, change notices cannot be registered (AddChangeHandler
    // answers 0).
    void SetRefuseChangeHandlers(bool refuse);

    // Calls every change handler now, as when the system's configuration
    // changes.
    void NotifyChange();

    // The addresses looked up, in order.
    std::vector<std::string> LookedUp() const;
    size_t ChangeHandlerCount() const;
    // How many held look-ups were cancelled by their caller.
    int CancelledHeld() const;

private:
    struct Held {
        LookupDone_t done;
        GCancellable* cancellable;
    };
    mutable std::mutex m_lock;
    std::vector<std::string> m_proxies{"direct://"};
    bool m_fail = false;
    bool m_manual = false;
    std::string m_error;
    bool m_hold = false;
    bool m_refuseHandlers = false;
    std::vector<Held> m_held;
    std::vector<std::string> m_lookedUp;
    std::map<unsigned long, std::function<void()>> m_handlers;
    unsigned long m_nextId = 1;
};

// Installs a fresh FakeSystemProxyResolver as the process-wide resolver and
// puts the previous one back when it goes away.
class ScopedFakeSystemProxyResolver {
public:
    ScopedFakeSystemProxyResolver();
    ~ScopedFakeSystemProxyResolver();
    ScopedFakeSystemProxyResolver(const ScopedFakeSystemProxyResolver&) = delete;
    ScopedFakeSystemProxyResolver& operator=(const ScopedFakeSystemProxyResolver&) = delete;

    FakeSystemProxyResolver& operator*() const { return *m_resolver; }
    FakeSystemProxyResolver* operator->() const { return m_resolver.get(); }
    std::shared_ptr<FakeSystemProxyResolver> Get() const { return m_resolver; }

private:
    std::shared_ptr<FakeSystemProxyResolver> m_resolver;
    std::shared_ptr<IJXSystemProxyResolver> m_previous;
};

} // namespace PackhallTest
