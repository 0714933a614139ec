#include "Jovix/JXHttpRequest/Linux/LJXHttpProxyAutoSettings.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Jovix/JXSecretStore.h"

#include <gio/gio.h>

#include <algorithm>

namespace {

// The state of one look-up, shared with the resolver's callback, which may
// come after the wait has been given up.
struct SLookup {
    bool delivered = false; // the resolver has answered (in time or late)
    bool abandoned = false; // the wait was given up: the answer is not used
    bool ok = false;
    std::vector<std::string> proxies;
    std::string error;
};

// Iterates context until the resolver answers or milliseconds have passed;
// answers whether it answered.
bool WaitForLookup(GMainContext* context, const SLookup& lookup, unsigned int milliseconds)
{
    return JXTurnContextUntil(context, [&lookup] { return lookup.delivered; }, milliseconds);
}

// The proxy list for the log: addresses without any user name or password.
std::string ListForLog(const std::vector<std::string>& proxies)
{
    std::string text = "(";
    for (size_t i = 0; i < proxies.size(); ++i) {
        if (i)
            text += ", ";
        GUri* uri = g_uri_parse(proxies[i].c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!uri) {
            text += "?";
            continue;
        }
        gchar* shown = g_uri_to_string_partial(uri, G_URI_HIDE_USERINFO);
        text += shown;
        g_free(shown);
        g_uri_unref(uri);
    }
    return text + ")";
}

} // namespace

IJXHttpProxyAutoSettings* IJXHttpProxyAutoSettings::Create(const CJXString& login, const CJXString& password)
{
    return new LJXHttpProxyAutoSettings(login, password);
}

LJXHttpProxyAutoSettings::LJXHttpProxyAutoSettings(const CJXString&, const CJXString&)
    : LJXHttpProxyAutoSettings(IJXSystemProxyResolver::GetInstance())
{
}

LJXHttpProxyAutoSettings::LJXHttpProxyAutoSettings(std::shared_ptr<IJXSystemProxyResolver> resolver)
    : m_resolver(std::move(resolver)), m_changeWatch(0), m_lookupFinished(false),
      m_waitLimit(kLookupWaitMilliseconds)
{
    if (m_resolver)
        m_changeWatch = m_resolver->AddChangeHandler([this] { Discover(); });
    if (!m_changeWatch)
        JXLog(EJXLogLevel::Notice, "unable to register for proxy change notifications");
}

LJXHttpProxyAutoSettings::~LJXHttpProxyAutoSettings()
{
    if (m_changeWatch)
        m_resolver->RemoveChangeHandler(m_changeWatch);
}

void LJXHttpProxyAutoSettings::SetTargetUrl(const CJXString& url)
{
    m_targetUrl = url;
    Discover();
}

CJXString LJXHttpProxyAutoSettings::GetTargetUrl() const
{
    return m_targetUrl;
}

void LJXHttpProxyAutoSettings::Discover()
{
    if (m_targetUrl.IsEmpty() || !m_resolver)
        return;
    const std::string target = m_targetUrl.GetUTF8Buffer();

    // The wait turns a private context of its own, so that no other source
    // of the thread's run loop fires while a request is being prepared.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto lookup = std::make_shared<SLookup>();
    m_lookupFinished = false;
    m_resolver->LookupAsync(target, cancellable,
                            [lookup](bool ok, const std::vector<std::string>& proxies, const std::string& error) {
                                if (lookup->delivered)
                                    return;
                                lookup->delivered = true;
                                if (lookup->abandoned)
                                    return; // too late: never recorded
                                lookup->ok = ok;
                                lookup->proxies = proxies;
                                lookup->error = error;
                            });
    m_lookupFinished = WaitForLookup(context, *lookup, m_waitLimit);
    if (!m_lookupFinished) {
        JXLog(EJXLogLevel::Warning, "the system's proxy look-up did not answer in time; going on without it");
        lookup->abandoned = true;
        g_cancellable_cancel(cancellable);
        // Give the resolver a moment to hand back its cancelled look-up, so
        // that it does not stay pending on a context nobody turns.
        WaitForLookup(context, *lookup, m_waitLimit);
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!m_lookupFinished)
        return;

    if (!lookup->ok) {
        JXLog(EJXLogLevel::Warning, "the system's proxy look-up failed: %s", lookup->error.c_str());
        return;
    }
    JXLog(EJXLogLevel::Info, "proxies from the system: %s", ListForLog(lookup->proxies).c_str());

    // A new list replaces the earlier one.
    std::vector<SAutoProxyHost> earlier = TakeCandidates();
    for (const std::string& address : lookup->proxies)
        RecordProxyAddress(address);
    if (GetCandidates().empty()) {
        RestoreCandidates(std::move(earlier));
        return;
    }
    // Proxies set by hand may be stale: a direct connection comes last, so
    // that requests still get through. An automatic list stands as it is.
    const auto& candidates = GetCandidates();
    const bool direct = std::any_of(candidates.begin(), candidates.end(),
                                    [](const SAutoProxyHost& c) { return c.type == eProxyNone; });
    if (!direct && m_resolver->IsManualConfiguration())
        RecordProxyAddress("direct://");
    KeepBenchTimes(earlier);
}

bool LJXHttpProxyAutoSettings::RecordProxyAddress(const std::string& address)
{
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr);
    if (!uri)
        return false;
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    for (char& c : scheme)
        c = g_ascii_tolower(c);
    const char* rawHost = g_uri_get_host(uri);
    const CJXString host = CJXString::FromUTF8String(rawHost ? rawHost : "");
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);

    std::vector<EProxyType> types;
    unsigned int defaultPort = 0;
    if (scheme == "http" || scheme == "https") {
        types = {eProxyHttp, eProxyHttp10};
        defaultPort = scheme == "http" ? 80 : 443;
    } else if (scheme == "socks") {
        types = {eProxySocks5, eProxySocks4, eProxySocks4a};
    } else if (scheme == "socks5") {
        types = {eProxySocks5};
    } else if (scheme == "socks5h") {
        types = {eProxySocks5Hostname};
    } else if (scheme == "socks4") {
        types = {eProxySocks4};
    } else if (scheme == "socks4a") {
        types = {eProxySocks4a};
    }
    if (types.empty() || host.IsEmpty())
        return CheckAndRecordProxySettings(eProxyNone, CJXString(), 0);
    if (defaultPort == 0)
        defaultPort = 1080;
    const unsigned int usedPort = port > 0 ? static_cast<unsigned int>(port) : defaultPort;
    for (EProxyType type : types)
        CheckAndRecordProxySettings(type, host, usedPort);
    return true;
}

bool LJXHttpProxyAutoSettings::CheckAndRecordProxySettings(EProxyType type, const CJXString& host, unsigned int port)
{
    if (type == eProxyNone || host.IsEmpty() || port == 0)
        return checkAndRecordProxySettings(eProxyNone, CJXString(), 0, false, CJXString(), CJXString());

    SJXSecretAttributes attributes;
    attributes.server = host.GetUTF8Buffer();
    attributes.port = port;
    SJXSecret found;
    const IJXSecretStore::EResult_t result = IJXSecretStore::GetInstance()->Lookup(attributes, found);
    bool useAuth = false;
    CJXString user;
    CJXString password;
    if (result == IJXSecretStore::eSecretOk && !found.account.empty()) {
        useAuth = true;
        user = CJXString::FromUTF8String(found.account.c_str());
        password = CJXString::FromUTF8String(found.secret.c_str());
    } else if (result == IJXSecretStore::eSecretNotFound) {
        // An unavailable store has said so itself, once.
        JXLog(EJXLogLevel::Info, "no stored login for the proxy %s:%u", attributes.server.c_str(), port);
    }
    std::fill(found.secret.begin(), found.secret.end(), '\0');
    return checkAndRecordProxySettings(type, host, port, useAuth, user, password);
}
