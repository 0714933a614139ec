#pragma once

// The system's proxy configuration as the automatic proxy settings need it:
// for a target address, the list of proxies to try in order, and a notice
// when the configuration changes. The process-wide instance is GIO's proxy
// resolver (environment variables, desktop proxy settings and proxy
// auto-configuration scripts through glib-networking); tests install a fake.

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GCancellable GCancellable;

class IJXSystemProxyResolver {
public:
    // The end of a look-up: ok and the proxy addresses in the order to try
    // ("http://host:port", "socks://host:port", ..., "direct://" for a direct
    // connection), or !ok and an error text.
    typedef std::function<void(bool ok, const std::vector<std::string>& proxies, const std::string& error)>
        LookupDone_t;

    virtual ~IJXSystemProxyResolver() = default;

    // Starts finding the proxies for url (UTF-8). done is called exactly once,
    // from the main context that was the calling thread's thread-default
    // context when the look-up started, and only while that context is
    // iterated. Cancelling makes it end soon with an error.
    virtual void LookupAsync(const std::string& url, GCancellable* cancellable, LookupDone_t done) = 0;

    // True when the proxies were set by hand (proxy environment variables,
    // or the desktop's manual proxy mode): such a setting may be stale, so a
    // direct connection is tried after them. False for automatic
    // configuration (a proxy script, the desktop's automatic mode), whose
    // list stands as it is.
    virtual bool IsManualConfiguration() const = 0;

    // Calls handler on the calling thread's run loop whenever the system's
    // proxy configuration changes. Answers an id for RemoveChangeHandler, or
    // 0 when changes cannot be watched. Remove it from the same thread.
    virtual unsigned long AddChangeHandler(std::function<void()> handler) = 0;
    virtual void RemoveChangeHandler(unsigned long id) = 0;

    // The process-wide resolver: GIO's unless another one was installed.
    static std::shared_ptr<IJXSystemProxyResolver> GetInstance();
    // Installs resolver (null goes back to GIO's) and returns the one that
    // was installed.
    static std::shared_ptr<IJXSystemProxyResolver> SetInstance(std::shared_ptr<IJXSystemProxyResolver> resolver);
};
