#pragma once

// How an HTTP request reaches the network: directly, or through one proxy of
// a given type, with or without proxy credentials. The HTTP session keeps one
// as its manual proxy and applies its current settings to libcurl before
// every attempt; the automatic settings are a subclass whose current values
// change as they work through their list of candidates.

#include "Jovix/JXString.h"

typedef void CURL;

// The type names as stored in the preferences; compared case-sensitively.
static const CJXString strProxyNone(L"NONE");
static const CJXString strProxyHttp(L"HTTP");
static const CJXString strProxyHttp_1_0(L"HTTP1.0");
static const CJXString strProxySocks4(L"SOCKS4");
static const CJXString strProxySocks4A(L"SOCKS4A");
static const CJXString strProxySocks5(L"SOCKS5");
static const CJXString strProxySocks5_Host(L"SOCKS5 Hostname");

class JXHttpProxySettings {
public:
    enum EProxyType {
        eProxyNone = 0,
        eProxyHttp = 1,
        eProxyHttp10 = 2,
        eProxySocks4 = 3,
        eProxySocks4a = 4,
        eProxySocks5 = 5,
        eProxySocks5Hostname = 6,
    };

    // A direct connection without credentials.
    JXHttpProxySettings();
    JXHttpProxySettings(const JXHttpProxySettings& other);
    // The type from its name: one of the seven names exactly, anything else
    // (an empty text, another letter case) gives eProxyNone.
    JXHttpProxySettings(const CJXString& typeName, const CJXString& host, unsigned int port, bool useAuth,
                        const CJXString& user, const CJXString& password);
    JXHttpProxySettings& operator=(const JXHttpProxySettings& other);

    virtual ~JXHttpProxySettings();

    // Manual settings are a sequence of one: nothing to reset, no next one.
    virtual void ResetProxySequence();
    virtual bool TryNextProxy();

    virtual EProxyType GetType() const;
    virtual CJXString GetHost() const;
    virtual unsigned int GetPort() const;
    virtual bool GetUseAuth() const;
    virtual CJXString GetUserName() const;
    virtual CJXString GetPassword() const;
    virtual void SetType(EProxyType type);
    virtual void SetHost(const CJXString& host);
    virtual void SetPort(unsigned int port);
    virtual void SetUseAuth(bool useAuth);
    virtual void SetUserName(const CJXString& user);
    virtual void SetPassword(const CJXString& password);

    // The type that a name stands for (eProxyNone for an unknown name), and
    // the name of a type (the empty text for a value outside the table).
    static EProxyType TypeFromName(const CJXString& typeName);
    static CJXString NameOfType(EProxyType type);

    // The libcurl proxy type (CURLPROXY_*) that a proxy type selects; false
    // for eProxyNone and for values outside the table.
    static bool GetCurlProxyType(EProxyType type, long& curlType);

    // The proxy address as libcurl takes it: host, ":" and port; an IPv6
    // address is put in brackets.
    CJXString GetCurlProxyAddress() const;

    // Applies the current settings to an easy handle before an attempt:
    // - eProxyNone: no proxy at all, not even one named in the environment;
    // - the proxy types: the libcurl type, "host:port", and the proxy
    //   credentials "user:password" when the use-authentication flag is set.
    // Every call sets all of these afresh (credentials of an earlier attempt
    // are cleared), and the no-proxy list is set empty so that the
    // environment's no_proxy cannot send a request around the chosen proxy.
    // False when the type is outside the table or libcurl refuses an option.
    bool ApplyToCurlHandle(CURL* handle) const;

protected:
    EProxyType m_type;
    CJXString m_host;
    unsigned int m_port;
    bool m_useAuth;
    CJXString m_userName;
    CJXString m_password;
};
