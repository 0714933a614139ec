/*
 * Holds one proxy choice (type, host, port and optional credentials) and turns it into libcurl
 * options. A single table ties each proxy type to its preference name and its CURLPROXY_* value,
 * and the static lookups scan that table in either direction. The base class acts as a sequence of
 * one. Subclasses change the protected fields between attempts, and ApplyToCurlHandle reads them
 * afresh on every call.
 */
#include "Jovix/JXHttpRequest/JXHttpProxySettings.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace {

struct SProxyTypeEntry {
    JXHttpProxySettings::EProxyType type;
    const CJXString* name;
    long curlType;
};

// eProxyNone has no entry. TypeFromName reaches it only as the fallback, NameOfType handles it
// before the scan, and GetCurlProxyType answers false for it.
const SProxyTypeEntry kProxyTypes[] = {
    {JXHttpProxySettings::eProxyHttp, &strProxyHttp, CURLPROXY_HTTP},
    {JXHttpProxySettings::eProxyHttp10, &strProxyHttp_1_0, CURLPROXY_HTTP_1_0},
    {JXHttpProxySettings::eProxySocks4, &strProxySocks4, CURLPROXY_SOCKS4},
    {JXHttpProxySettings::eProxySocks4a, &strProxySocks4A, CURLPROXY_SOCKS4A},
    {JXHttpProxySettings::eProxySocks5, &strProxySocks5, CURLPROXY_SOCKS5},
    {JXHttpProxySettings::eProxySocks5Hostname, &strProxySocks5_Host, CURLPROXY_SOCKS5_HOSTNAME},
};

} // namespace

JXHttpProxySettings::JXHttpProxySettings() : m_type(eProxyNone), m_port(0), m_useAuth(false) {}

// Copies the six base fields only; any state a subclass adds is not part of this copy.
JXHttpProxySettings::JXHttpProxySettings(const JXHttpProxySettings& other)
    : m_type(other.m_type), m_host(other.m_host), m_port(other.m_port), m_useAuth(other.m_useAuth),
      m_userName(other.m_userName), m_password(other.m_password)
{
}

JXHttpProxySettings::JXHttpProxySettings(const CJXString& typeName, const CJXString& host, unsigned int port,
                                         bool useAuth, const CJXString& user, const CJXString& password)
    : m_type(TypeFromName(typeName)), m_host(host), m_port(port), m_useAuth(useAuth), m_userName(user),
      m_password(password)
{
}

JXHttpProxySettings& JXHttpProxySettings::operator=(const JXHttpProxySettings& other)
{
    m_type = other.m_type;
    m_host = other.m_host;
    m_port = other.m_port;
    m_useAuth = other.m_useAuth;
    m_userName = other.m_userName;
    m_password = other.m_password;
    return *this;
}

JXHttpProxySettings::~JXHttpProxySettings() = default;

// No-op for manual settings; JXHttpProxyAutoSettings overrides both methods to walk its
// candidates.
void JXHttpProxySettings::ResetProxySequence() {}

bool JXHttpProxySettings::TryNextProxy()
{
    return false;
}

JXHttpProxySettings::EProxyType JXHttpProxySettings::GetType() const { return m_type; }
CJXString JXHttpProxySettings::GetHost() const { return m_host; }
unsigned int JXHttpProxySettings::GetPort() const { return m_port; }
bool JXHttpProxySettings::GetUseAuth() const { return m_useAuth; }
CJXString JXHttpProxySettings::GetUserName() const { return m_userName; }
CJXString JXHttpProxySettings::GetPassword() const { return m_password; }
void JXHttpProxySettings::SetType(EProxyType type) { m_type = type; }
void JXHttpProxySettings::SetHost(const CJXString& host) { m_host = host; }
void JXHttpProxySettings::SetPort(unsigned int port) { m_port = port; }
void JXHttpProxySettings::SetUseAuth(bool useAuth) { m_useAuth = useAuth; }
void JXHttpProxySettings::SetUserName(const CJXString& user) { m_userName = user; }
void JXHttpProxySettings::SetPassword(const CJXString& password) { m_password = password; }

// Exact, case-sensitive match against the table: "SOCKS5 Hostname" gives eProxySocks5Hostname,
// while "socks5" and "NONE" both fall through to eProxyNone.
JXHttpProxySettings::EProxyType JXHttpProxySettings::TypeFromName(const CJXString& typeName)
{
    for (const SProxyTypeEntry& entry : kProxyTypes) {
        if (*entry.name == typeName)
            return entry.type;
    }
    return eProxyNone;
}

CJXString JXHttpProxySettings::NameOfType(EProxyType type)
{
    if (type == eProxyNone)
        return strProxyNone;
    for (const SProxyTypeEntry& entry : kProxyTypes) {
        if (entry.type == type)
            return *entry.name;
    }
    return CJXString();
}

bool JXHttpProxySettings::GetCurlProxyType(EProxyType type, long& curlType)
{
    for (const SProxyTypeEntry& entry : kProxyTypes) {
        if (entry.type == type) {
            curlType = entry.curlType;
            return true;
        }
    }
    return false;
}

// Brackets any host that holds a colon and does not already start with "[": "::1" with port 8080
// gives "[::1]:8080", and "proxy" with 3128 gives "proxy:3128".
CJXString JXHttpProxySettings::GetCurlProxyAddress() const
{
    CJXString host = m_host;
    if (host.Find(L":") != CJXString::InvalidPos && !host.IsEmpty() && host.GetBuffer()[0] != L'[')
        host = L"[" + host + L"]";
    return host + L":" + CJXString(std::to_wstring(m_port));
}

bool JXHttpProxySettings::ApplyToCurlHandle(CURL* handle) const
{
    if (!handle)
        return false;
    // Credentials are cleared on every attempt, so that those of one proxy
    // are never sent to the next candidate on the same handle.
    if (curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, static_cast<const char*>(nullptr)) != CURLE_OK)
        return false;
    if (curl_easy_setopt(handle, CURLOPT_NOPROXY, "") != CURLE_OK)
        return false;
    // An empty proxy string turns proxy use off, including proxies named in environment variables;
    // the proxy type option is not touched on this path.
    if (m_type == eProxyNone)
        return curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;

    // Each failure below returns at once and leaves the options set before it in place. The
    // credentials were cleared first, so a stopped call never leaves old ones on the handle.
    long curlType = 0;
    if (!GetCurlProxyType(m_type, curlType))
        return false;
    if (curl_easy_setopt(handle, CURLOPT_PROXYTYPE, curlType) != CURLE_OK)
        return false;
    const CJXString address = GetCurlProxyAddress();
    if (curl_easy_setopt(handle, CURLOPT_PROXY, address.GetUTF8Buffer()) != CURLE_OK)
        return false;
    // Without the flag, the null set above leaves the proxy with no credentials at all.
    if (m_useAuth) {
        std::string credentials = std::string(m_userName.GetUTF8Buffer()) + ":" + m_password.GetUTF8Buffer();
        const bool ok = curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str()) == CURLE_OK;
        // libcurl keeps its own copy; do not leave the password lying in ours.
        std::fill(credentials.begin(), credentials.end(), '\0');
        if (!ok)
            return false;
    }
    return true;
}
