#pragma once

#include "Jovix/JXHttpRequest/Linux/JXSystemProxyResolver.h"

#include <map>
#include <mutex>

// GIO's default proxy resolver. Changes are watched through the desktop's
// proxy settings (GSettings "org.gnome.system.proxy" and its http, https
// and socks children) where those schemas are installed; environment
// variables cannot change while the program runs.
class LJXSystemProxyResolver : public IJXSystemProxyResolver {
public:
    LJXSystemProxyResolver() = default;
    ~LJXSystemProxyResolver() override;

    // GIO's list, with the SOCKS or other proxy of "all_proxy" ("ALL_PROXY")
    // added after the proxies for the address's scheme unless "no_proxy"
    // exempts the host (GIO's environment reader leaves "all_proxy" out).
    void LookupAsync(const std::string& url, GCancellable* cancellable, LookupDone_t done) override;
    bool IsManualConfiguration() const override;
    unsigned long AddChangeHandler(std::function<void()> handler) override;
    void RemoveChangeHandler(unsigned long id) override;

    struct Watch;

private:
    std::mutex m_lock;
    std::map<unsigned long, Watch*> m_watches;
    unsigned long m_nextId = 1;
};
