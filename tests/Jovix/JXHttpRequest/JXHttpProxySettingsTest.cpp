/*
 * Checks how JXHttpProxySettings maps type names to proxy types and libcurl types, copies, formats
 * addresses and configures a libcurl handle. The protocol tests send real libcurl requests through
 * a loopback CaptureListener and inspect the first bytes it records. Each test builds settings
 * aimed at the listener's port, applies them to a Curl handle, runs Perform and then calls
 * Received, which waits for the listener thread so the capture is complete. Reusing one handle
 * across attempts shows what a later ApplyToCurlHandle clears, and ScopedEnv sets proxy variables
 * to show that the applied settings win over the environment.
 */
#include "Jovix/JXHttpRequest/JXHttpProxySettings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// A loopback listener that takes one connection and records the first
// bytes a client sends, as a proxy would see them. For a SOCKS5 greeting it
// answers "no authentication" so that the client goes on to its request.
class CaptureListener {
public:
    CaptureListener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays 0 from the value-initialisation, so bind takes any free loopback port;
        // getsockname reads back the port chosen, which Port hands to the settings under test.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_socket, 4);
        // Serving starts at once, before any client exists; the thread ends after one connection
        // or after ten seconds with none.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CaptureListener()
    {
        // The thread is joined before the socket closes, so Serve never polls or accepts on a
        // closed descriptor.
        if (m_thread.joinable())
            m_thread.join();
        close(m_socket);
    }
    unsigned int Port() const { return m_port; }
    // What the client sent; valid once the request has returned.
    const std::string& Received()
    {
        // Joining ends all writes to m_received before it is returned; a later call finds the
        // thread already joined and returns the same bytes.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    // Waits only for the time left before the shared deadline, so all reads together take at most
    // ten seconds. It returns false on timeout, end of stream or error, and otherwise appends up
    // to 1024 bytes.
    bool ReadSome(int connection, std::chrono::steady_clock::time_point deadline)
    {
        // With 3.5 seconds left this is 3500, the longest poll may wait; zero or less stops
        // reading without polling.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{connection, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[1024];
        const ssize_t n = read(connection, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        m_received.append(buffer, static_cast<size_t>(n));
        return true;
    }

    void Serve()
    {
        // One deadline covers every read, so a client that keeps sending a few bytes cannot keep
        // the thread alive past ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return;
        const int connection = accept(m_socket, nullptr, nullptr);
        if (connection < 0)
            return;
        bool answeredGreeting = false;
        while (ReadSome(connection, deadline)) {
            // m_received is never empty here, since ReadSome appended at least one byte. A SOCKS5
            // greeting is two bytes plus the number of methods given in its second byte, so a
            // greeting with one method is complete at three bytes.
            if (m_received[0] == 0x05 && !answeredGreeting && m_received.size() >= 2 &&
                m_received.size() >= 2u + static_cast<unsigned char>(m_received[1])) {
                answeredGreeting = true;
                // Remembers where the request after the greeting begins.
                m_greetingLength = m_received.size();
                const char reply[2] = {0x05, 0x00};
                (void)!write(connection, reply, sizeof(reply));
                continue;
            }
            // Stops once four bytes of the request follow the greeting, enough for the fields the
            // SOCKS5 checks read.
            if (m_received[0] == 0x05 && m_received.size() >= m_greetingLength + 4)
                break;
            // A SOCKS4 request has eight fixed bytes and then NUL-ended text, so the wait ends
            // once more than eight bytes are in and the last one is a NUL.
            if (m_received[0] == 0x04 && m_received.size() >= 9 && m_received.back() == '\0')
                break;
            // An HTTP request or CONNECT ends its headers with a blank line.
            if (m_received.find("\r\n\r\n") != std::string::npos)
                break;
        }
        // No reply follows, so the client's request fails soon after sending; Perform ignores the
        // result.
        close(connection);
    }

    int m_socket = -1;
    unsigned int m_port = 0;
    std::thread m_thread;
    std::string m_received;
    // Stays 0 until a SOCKS5 greeting has been answered.
    size_t m_greetingLength = 0;
};

// Sets an environment variable for the length of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            // The value is copied because setenv may overwrite the storage getenv pointed to.
            m_old = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        // Restores the earlier value, or removes a variable that was not set before.
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Owns one libcurl easy handle; tests reuse it across attempts to see which options a later apply
// replaces.
class Curl {
public:
    Curl() : m_handle(curl_easy_init()) {}
    ~Curl() { curl_easy_cleanup(m_handle); }
    CURL* Get() const { return m_handle; }
    // Runs one request to url; the peer closes the connection early, so
    // the outcome itself does not matter, only what the peer saw.
    void Perform(const char* url)
    {
        curl_easy_setopt(m_handle, CURLOPT_URL, url);
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 20L);
        // Reports every byte as handled so any response body is dropped instead of written to
        // standard output; the unary plus turns the lambda into the plain function pointer the
        // variadic setopt needs.
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION,
                         +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_perform(m_handle);
    }

private:
    CURL* m_handle;
};

// The password contains a colon so the credentials test can show the user name and password are
// joined with exactly one colon.
JXHttpProxySettings Settings(const wchar_t* type, unsigned int port, bool useAuth = false)
{
    return JXHttpProxySettings(type, L"127.0.0.1", port, useAuth, L"user", L"p:ss");
}

} // namespace

TEST(JXHttpProxySettingsTest, DefaultIsADirectConnectionWithoutCredentials)
{
    JXHttpProxySettings settings;
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());
    EXPECT_TRUE(settings.GetHost().IsEmpty());
    EXPECT_EQ(0u, settings.GetPort());
    EXPECT_FALSE(settings.GetUseAuth());
    EXPECT_TRUE(settings.GetUserName().IsEmpty());
    EXPECT_TRUE(settings.GetPassword().IsEmpty());
    settings.ResetProxySequence();
    // After a reset with no candidates there is nothing to move on to.
    EXPECT_FALSE(settings.TryNextProxy());
}

TEST(JXHttpProxySettingsTest, TypeNamesSelectTypesAndLibcurlTypes)
{
    struct Case {
        const wchar_t* name;
        JXHttpProxySettings::EProxyType type;
        long curlType; // -1: no libcurl proxy type
    };
    const Case cases[] = {
        {L"NONE", JXHttpProxySettings::eProxyNone, -1},
        {L"HTTP", JXHttpProxySettings::eProxyHttp, CURLPROXY_HTTP},
        {L"HTTP1.0", JXHttpProxySettings::eProxyHttp10, CURLPROXY_HTTP_1_0},
        {L"SOCKS4", JXHttpProxySettings::eProxySocks4, CURLPROXY_SOCKS4},
        {L"SOCKS4A", JXHttpProxySettings::eProxySocks4a, CURLPROXY_SOCKS4A},
        {L"SOCKS5", JXHttpProxySettings::eProxySocks5, CURLPROXY_SOCKS5},
        {L"SOCKS5 Hostname", JXHttpProxySettings::eProxySocks5Hostname, CURLPROXY_SOCKS5_HOSTNAME},
        // Names are exact: other spellings and letter cases mean "direct".
        {L"socks5", JXHttpProxySettings::eProxyNone, -1},
        {L"HTTP 1.0", JXHttpProxySettings::eProxyNone, -1},
        {L"Http", JXHttpProxySettings::eProxyNone, -1},
        {L"SOCKS5 hostname", JXHttpProxySettings::eProxyNone, -1},
        {L"", JXHttpProxySettings::eProxyNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CJXString(c.name).GetUTF8Buffer());
        JXHttpProxySettings settings(c.name, L"proxy", 3128, true, L"u", L"p");
        EXPECT_EQ(c.type, settings.GetType());
        EXPECT_EQ(L"proxy", settings.GetHost());
        EXPECT_EQ(3128u, settings.GetPort());
        EXPECT_TRUE(settings.GetUseAuth());
        // GetCurlProxyType must succeed exactly for the names that have a libcurl type, and those
        // names must come back unchanged from NameOfType.
        long curlType = -1;
        EXPECT_EQ(c.curlType != -1, JXHttpProxySettings::GetCurlProxyType(c.type, curlType));
        if (c.curlType != -1) {
            EXPECT_EQ(c.curlType, curlType);
            EXPECT_EQ(CJXString(c.name), JXHttpProxySettings::NameOfType(c.type));
        }
    }
    // NONE has no libcurl type and so was skipped in the loop; its name is checked here.
    EXPECT_EQ(strProxyNone, JXHttpProxySettings::NameOfType(JXHttpProxySettings::eProxyNone));
    EXPECT_TRUE(JXHttpProxySettings::NameOfType(static_cast<JXHttpProxySettings::EProxyType>(7)).IsEmpty());
}

TEST(JXHttpProxySettingsTest, CopiesAreIndependent)
{
    JXHttpProxySettings original(L"SOCKS5", L"proxy", 1080, true, L"u", L"p");
    JXHttpProxySettings copy(original);
    copy.SetHost(L"other");
    copy.SetType(JXHttpProxySettings::eProxyHttp);
    EXPECT_EQ(L"proxy", original.GetHost());
    EXPECT_EQ(JXHttpProxySettings::eProxySocks5, original.GetType());
    JXHttpProxySettings assigned;
    assigned = original;
    EXPECT_EQ(L"p", assigned.GetPassword());
    EXPECT_EQ(1080u, assigned.GetPort());
}

TEST(JXHttpProxySettingsTest, AddressIsHostColonPortWithIPv6InBrackets)
{
    EXPECT_EQ(L"proxy:3128", JXHttpProxySettings(L"HTTP", L"proxy", 3128, false, L"", L"").GetCurlProxyAddress());
    EXPECT_EQ(L"[::1]:8080", JXHttpProxySettings(L"HTTP", L"::1", 8080, false, L"", L"").GetCurlProxyAddress());
    // A host already in brackets is not bracketed twice.
    EXPECT_EQ(L"[::1]:8080", JXHttpProxySettings(L"HTTP", L"[::1]", 8080, false, L"", L"").GetCurlProxyAddress());
}

TEST(JXHttpProxySettingsTest, UnknownTypeValueIsRefused)
{
    Curl curl;
    JXHttpProxySettings settings;
    settings.SetType(static_cast<JXHttpProxySettings::EProxyType>(7));
    EXPECT_FALSE(settings.ApplyToCurlHandle(curl.Get()));
    // A null handle is refused even for a direct connection.
    EXPECT_FALSE(JXHttpProxySettings().ApplyToCurlHandle(nullptr));
}

// The request goes to the proxy of the chosen type, as libcurl speaks it;
// no_proxy from the environment does not send it around the proxy.
TEST(JXHttpProxySettingsTest, EachTypeMakesLibcurlSpeakItsProxyProtocol)
{
    // With no_proxy set to every host, each case below passes only if the applied settings take
    // precedence over the environment.
    ScopedEnv noProxy("no_proxy", "*");
    struct Case {
        const wchar_t* name;
        const char* url;
        std::function<bool(const std::string&)> seen;
    };
    const Case cases[] = {
        {L"HTTP", "https://localhost:9/",
         [](const std::string& r) { return r.rfind("CONNECT localhost:9 HTTP/1.1\r\n", 0) == 0; }},
        {L"HTTP1.0", "https://localhost:9/",
         [](const std::string& r) { return r.rfind("CONNECT localhost:9 HTTP/1.0\r\n", 0) == 0; }},
        // SOCKS4 resolves the name itself and sends the address.
        {L"SOCKS4", "http://localhost:9/",
         [](const std::string& r) { return r.size() >= 8 && r.compare(0, 8, std::string("\x04\x01\x00\x09\x7f\x00\x00\x01", 8)) == 0; }},
        // SOCKS4A sends 0.0.0.x and the name for the proxy to resolve.
        {L"SOCKS4A", "http://localhost:9/",
         [](const std::string& r) {
             // Byte 7 must be non-zero, and the host name must appear ending in a NUL.
             return r.size() >= 8 && r.compare(0, 7, std::string("\x04\x01\x00\x09\x00\x00\x00", 7)) == 0 && r[7] != 0 &&
                    r.find(std::string("localhost\0", 10)) != std::string::npos;
         }},
        // SOCKS5 sends a resolved address (IPv4 or IPv6)...
        {L"SOCKS5", "http://localhost:9/",
         [](const std::string& r) {
             // at is the index just past the greeting: for a greeting of three bytes, at is 3, the
             // request's version is r[3] and its address type r[6]. The size test guards a capture
             // of one byte.
             const size_t at = 2 + static_cast<unsigned char>(r.size() > 1 ? r[1] : 0);
             return r.size() >= at + 4 && r[0] == 5 && r[at] == 5 && (r[at + 3] == 1 || r[at + 3] == 4);
         }},
        // ...SOCKS5 Hostname the name.
        {L"SOCKS5 Hostname", "http://localhost:9/",
         [](const std::string& r) {
             const size_t at = 2 + static_cast<unsigned char>(r.size() > 1 ? r[1] : 0);
             return r.size() >= at + 4 && r[0] == 5 && r[at] == 5 && r[at + 3] == 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CJXString(c.name).GetUTF8Buffer());
        // A fresh listener per case, since each serves a single connection.
        CaptureListener proxy;
        Curl curl;
        ASSERT_TRUE(Settings(c.name, proxy.Port()).ApplyToCurlHandle(curl.Get()));
        curl.Perform(c.url);
        EXPECT_TRUE(c.seen(proxy.Received()));
    }
}

TEST(JXHttpProxySettingsTest, CredentialsGoToTheProxyAndAreClearedForTheNextAttempt)
{
    // One handle for both attempts, so the second shows that applying settings without
    // authentication removes the credentials set by the first.
    Curl curl;
    {
        CaptureListener proxy;
        ASSERT_TRUE(Settings(L"HTTP", proxy.Port(), true).ApplyToCurlHandle(curl.Get()));
        curl.Perform("https://localhost:9/");
        // "user:p:ss" in base64: joined with one ":" and nothing else.
        EXPECT_NE(std::string::npos, proxy.Received().find("Proxy-Authorization: Basic dXNlcjpwOnNz\r\n"));
    }
    {
        CaptureListener proxy;
        ASSERT_TRUE(Settings(L"HTTP", proxy.Port(), false).ApplyToCurlHandle(curl.Get()));
        curl.Perform("https://localhost:9/");
        // rfind from position 0 is a prefix test: the request must start with CONNECT.
        EXPECT_EQ(0u, proxy.Received().rfind("CONNECT ", 0));
        EXPECT_EQ(std::string::npos, proxy.Received().find("Proxy-Authorization"));
    }
}

// A direct connection clears the proxy an earlier attempt used on the same
// handle, and ignores one named in the environment.
TEST(JXHttpProxySettingsTest, NoneConnectsDirectlyWhateverCameBefore)
{
    CaptureListener deadProxy; // never reached
    // The dead listener is both the proxy applied first and the one named in http_proxy; server
    // stands for the real target.
    ScopedEnv env("http_proxy", ("http://127.0.0.1:" + std::to_string(deadProxy.Port())).c_str());
    CaptureListener server;
    Curl curl;
    ASSERT_TRUE(Settings(L"HTTP", deadProxy.Port()).ApplyToCurlHandle(curl.Get()));
    // Applying a direct connection on the same handle must undo the HTTP proxy applied just
    // before.
    ASSERT_TRUE(JXHttpProxySettings().ApplyToCurlHandle(curl.Get()));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/page";
    curl.Perform(url.c_str());
    EXPECT_EQ(0u, server.Received().rfind("GET /page HTTP/1.1\r\n", 0)) << server.Received();
    // Let the unused listener end without waiting for its full deadline.
    Curl wake;
    // deadProxy's thread is still waiting for a connection; a direct request to it lets Serve
    // finish so Received returns promptly.
    const std::string wakeUrl = "http://127.0.0.1:" + std::to_string(deadProxy.Port()) + "/wake";
    wake.Perform(wakeUrl.c_str());
    EXPECT_NE(std::string::npos, deadProxy.Received().find("/wake"));
    // The real request never passed through the proxy.
    EXPECT_EQ(std::string::npos, deadProxy.Received().find("/page"));
}
