#pragma once

// Automatic proxy settings on Linux. The candidates come from the system's
// proxy resolver (IJXSystemProxyResolver: GIO's, with environment variables,
// desktop settings and proxy auto-configuration scripts) for the target
// address; proxy credentials come from the secret store, by proxy host and
// port. The candidates are found again when the target changes and when the
// system reports a change of its proxy configuration.

#include "Jovix/JXHttpRequest/JXHttpProxyAutoSettings.h"
#include "Jovix/JXHttpRequest/Linux/JXSystemProxyResolver.h"

#include <memory>
#include <string>
#include <vector>

class LJXHttpProxyAutoSettings : public JXHttpProxyAutoSettings {
public:
    // How long a look-up may hold up a request (a proxy script can be slow).
    static constexpr unsigned int kLookupWaitMilliseconds = 3000;

    // Uses the process-wide resolver. login and password play no part.
    LJXHttpProxyAutoSettings(const CJXString& login, const CJXString& password);
    explicit LJXHttpProxyAutoSettings(std::shared_ptr<IJXSystemProxyResolver> resolver);
    ~LJXHttpProxyAutoSettings() override;
    LJXHttpProxyAutoSettings(const LJXHttpProxyAutoSettings&) = delete;
    LJXHttpProxyAutoSettings& operator=(const LJXHttpProxyAutoSettings&) = delete;

    // Stores url and finds its proxies at once, on the calling thread.
    void SetTargetUrl(const CJXString& url) override;
    CJXString GetTargetUrl() const override;

    // Records one candidate, with the credentials the secret store holds
    // for host and port (none for a direct connection).
    bool CheckAndRecordProxySettings(EProxyType type, const CJXString& host, unsigned int port);

    // Records the candidates that one proxy address of the resolver stands
    // for: "http"/"https" a HTTP and a HTTP1.0 candidate, "socks" SOCKS5,
    // SOCKS4 and SOCKS4A, "socks4"/"socks4a"/"socks5"/"socks5h" that one
    // type, "direct" a direct connection, and any other scheme a direct
    // connection too. False for an address that cannot be read.
    bool RecordProxyAddress(const std::string& address);

    // True while the object is told about configuration changes.
    bool IsWatchingChanges() const { return m_changeWatch != 0; }
    // For tests: how long a look-up may take (kLookupWaitMilliseconds).
    void SetLookupWaitLimit(unsigned int milliseconds) { m_waitLimit = milliseconds; }

private:
    void Discover();

    CJXString m_targetUrl;
    std::shared_ptr<IJXSystemProxyResolver> m_resolver;
    unsigned long m_changeWatch;
    bool m_lookupFinished;
    unsigned int m_waitLimit;
};
