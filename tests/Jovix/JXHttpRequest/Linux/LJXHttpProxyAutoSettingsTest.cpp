/*
 * Tests how LJXHttpProxyAutoSettings turns the proxy addresses a fake system resolver returns for
 * a target URL into an ordered list of connection candidates. Each test configures the fixture's
 * fake resolver and fake secret store before or while building a settings object, then checks the
 * candidates, the attempt sequence and what the resolver recorded. The cases cover scheme
 * expansion and default ports, look-ups on a private context, configuration changes, failed and
 * timed-out look-ups, credentials per host and port, the change-handler lifetime and hand-set
 * proxy lists.
 */
#include "Jovix/JXHttpRequest/Linux/LJXHttpProxyAutoSettings.h"

#include "Jovix/JXRunLoop.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemProxyResolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using PackhallTest::ScopedFakeSecretStore;
using PackhallTest::ScopedFakeSystemProxyResolver;
// P shortens the settings type whose enum values name each kind of proxy a candidate can use.
typedef JXHttpProxySettings P;

namespace {

// Comparable copy of only type, host and port, so whole candidate lists can be checked with one
// EXPECT_EQ; auth fields and retry times are checked separately.
struct SCandidate {
    P::EProxyType type;
    std::string host;
    unsigned int port;
    bool operator==(const SCandidate& o) const { return type == o.type && host == o.host && port == o.port; }
};

// Lets gtest print candidates when two lists differ.
std::ostream& operator<<(std::ostream& out, const SCandidate& c)
{
    return out << c.type << " " << c.host << ":" << c.port;
}

// Copies GetCandidates in order, converting each host to UTF-8, so the tests also check candidate
// order and not just membership.
std::vector<SCandidate> Candidates(const JXHttpProxyAutoSettings& settings)
{
    std::vector<SCandidate> list;
    for (const SAutoProxyHost& c : settings.GetCandidates())
        list.push_back({c.type, c.host.GetUTF8Buffer(), c.port});
    return list;
}

// Each test gets its own fake store and resolver, reached through operator-> to set answers and
// read what was recorded.
class LJXHttpProxyAutoSettingsTest : public ::testing::Test {
protected:
    ScopedFakeSecretStore m_store;
    ScopedFakeSystemProxyResolver m_resolver;
};

} // namespace

// Without a target URL, a configuration change triggers no look-up and the sequence starts on a
// direct connection.
TEST_F(LJXHttpProxyAutoSettingsTest, NothingIsLookedUpBeforeATargetIsSet)
{
    std::unique_ptr<IJXHttpProxyAutoSettings> settings(IJXHttpProxyAutoSettings::Create(L"login", L"pw"));
    ASSERT_NE(nullptr, dynamic_cast<LJXHttpProxyAutoSettings*>(settings.get()));
    EXPECT_TRUE(settings->GetTargetUrl().IsEmpty());
    m_resolver->NotifyChange();
    EXPECT_TRUE(m_resolver->LookedUp().empty());
    settings->ResetProxySequence();
    EXPECT_EQ(P::eProxyNone, settings->GetType());
}

TEST_F(LJXHttpProxyAutoSettingsTest, ProxyAddressesBecomeCandidatesInOrder)
{
    struct Case {
        std::vector<std::string> proxies;
        std::vector<SCandidate> expected;
    };
    const Case cases[] = {
        {{"http://proxy:8080"}, {{P::eProxyHttp, "proxy", 8080}, {P::eProxyHttp10, "proxy", 8080}}},
        {{"http://proxy:8080", "direct://"},
         {{P::eProxyHttp, "proxy", 8080}, {P::eProxyHttp10, "proxy", 8080}, {P::eProxyNone, "", 0}}},
        {{"direct://"}, {{P::eProxyNone, "", 0}}},
        {{"socks://s:1080", "https://h:3129", "direct://"},
         {{P::eProxySocks5, "s", 1080},
          {P::eProxySocks4, "s", 1080},
          {P::eProxySocks4a, "s", 1080},
          {P::eProxyHttp, "h", 3129},
          {P::eProxyHttp10, "h", 3129},
          {P::eProxyNone, "", 0}}},
        {{"socks5://a:1", "socks4://b:2", "socks4a://c:3", "socks5h://d:4"},
         {{P::eProxySocks5, "a", 1},
          {P::eProxySocks4, "b", 2},
          {P::eProxySocks4a, "c", 3},
          {P::eProxySocks5Hostname, "d", 4}}},
        // Default ports; credentials in an address are not taken.
        {{"http://u:secret@p", "socks://s"},
         {{P::eProxyHttp, "p", 80},
          {P::eProxyHttp10, "p", 80},
          {P::eProxySocks5, "s", 1080},
          {P::eProxySocks4, "s", 1080},
          {P::eProxySocks4a, "s", 1080}}},
        {{"http://[::1]:3128"}, {{P::eProxyHttp, "::1", 3128}, {P::eProxyHttp10, "::1", 3128}}},
        // An unknown scheme means a direct connection; an unreadable
        // address is left out.
        {{"ftp://f:21", "::not a uri::", "http://p:1"},
         {{P::eProxyNone, "", 0}, {P::eProxyHttp, "p", 1}, {P::eProxyHttp10, "p", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxies.front());
        m_resolver->SetProxies(c.proxies);
        // A fresh object per case, with an empty login and an empty store, so no candidate should
        // carry credentials.
        LJXHttpProxyAutoSettings settings(L"", L"");
        settings.SetTargetUrl(L"https://server.example");
        EXPECT_EQ(c.expected, Candidates(settings));
        for (const SAutoProxyHost& candidate : settings.GetCandidates())
            EXPECT_FALSE(candidate.useAuth);
    }
    // LookedUp records each URL handed to the resolver; the last is the target just set.
    EXPECT_EQ(std::string("https://server.example"), m_resolver->LookedUp().back());
}

// The look-up is answered from a private context: nothing else of the
// thread's run loop fires while a request is being prepared.
TEST_F(LJXHttpProxyAutoSettingsTest, LookupWaitsOnAPrivateContext)
{
    // Two addresses give three candidates: HTTP, HTTP 1.0 and direct.
    m_resolver->SetProxies({"http://proxy:8080", "direct://"});
    bool posted = false;
    // This task may run only after the look-up, on the thread's own run loop.
    CJXRunLoop::GetCurrent()->Post([&posted] { posted = true; });
    LJXHttpProxyAutoSettings settings(L"", L"");
    settings.SetTargetUrl(L"http://server.example:8000");
    EXPECT_EQ(3u, settings.GetCandidates().size());
    EXPECT_FALSE(posted);
    settings.ResetProxySequence();
    // The sequence restarts at the first candidate, the HTTP proxy.
    EXPECT_EQ(P::eProxyHttp, settings.GetType());
    EXPECT_EQ(L"http://server.example:8000", settings.GetTargetUrl());
    // Still pending after SetTargetUrl, the posted task must run here within the wait limit of
    // 5000.
    EXPECT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&posted] { return posted; }, 5000));
}

// A change of the configuration finds the proxies again: the new list
// replaces the old one, and a proxy in both keeps its bench time.
TEST_F(LJXHttpProxyAutoSettingsTest, ConfigurationChangeReplacesTheCandidates)
{
    m_resolver->SetProxies({"http://proxy:8080", "direct://"});
    LJXHttpProxyAutoSettings settings(L"", L"");
    EXPECT_TRUE(settings.IsWatchingChanges());
    settings.SetTargetUrl(L"https://server.example");
    settings.ResetProxySequence();
    // Moving on from the first candidate gives it a retry time.
    ASSERT_TRUE(settings.TryNextProxy()); // HTTP proxy:8080 benched

    m_resolver->SetProxies({"socks://s:1080", "http://proxy:8080"});
    m_resolver->NotifyChange();
    const std::vector<SCandidate> expected = {{P::eProxySocks5, "s", 1080},
                                              {P::eProxySocks4, "s", 1080},
                                              {P::eProxySocks4a, "s", 1080},
                                              {P::eProxyHttp, "proxy", 8080},
                                              {P::eProxyHttp10, "proxy", 8080}};
    EXPECT_EQ(expected, Candidates(settings));
    // The new SOCKS candidate was never benched, so its time is negative infinity; index 3 is the
    // HTTP proxy, which keeps the real time set earlier.
    EXPECT_TRUE(settings.GetCandidates()[0].retryAfter.is_neg_infinity());
    EXPECT_FALSE(settings.GetCandidates()[3].retryAfter.is_special());
    // One look-up for the target and one for the change; the handler is still registered once.
    EXPECT_EQ(2u, m_resolver->LookedUp().size());
    EXPECT_EQ(1u, m_resolver->ChangeHandlerCount());
}

TEST_F(LJXHttpProxyAutoSettingsTest, FailedLookupKeepsTheCandidates)
{
    m_resolver->SetProxies({"http://proxy:8080"});
    LJXHttpProxyAutoSettings settings(L"", L"");
    settings.SetTargetUrl(L"https://server.example");
    // Neither a resolver error nor an answer with no readable address replaces the two candidates
    // found first.
    m_resolver->SetError("no answer");
    m_resolver->NotifyChange();
    EXPECT_EQ(2u, settings.GetCandidates().size());
    m_resolver->SetProxies({"::not a uri::"});
    m_resolver->NotifyChange();
    EXPECT_EQ(2u, settings.GetCandidates().size());
}

// A look-up that does not end in time is cancelled and leaves the list as
// it was; its late answer is never recorded.
TEST_F(LJXHttpProxyAutoSettingsTest, SlowLookupIsGivenUpAndItsLateAnswerIgnored)
{
    m_resolver->SetProxies({"direct://"});
    LJXHttpProxyAutoSettings settings(L"", L"");
    // Look-ups longer than this limit are cancelled.
    settings.SetLookupWaitLimit(20);
    settings.SetTargetUrl(L"https://server.example");
    // From here the resolver holds answers back, so the second target's look-up never finishes in
    // time.
    m_resolver->SetHold(true);
    settings.SetTargetUrl(L"https://other.example");
    EXPECT_EQ(1, m_resolver->CancelledHeld());
    // The held look-up answers after its cancellation; the list must still be the single direct
    // candidate.
    m_resolver->ReleaseHeld({"http://late:1"});
    const std::vector<SCandidate> expected = {{P::eProxyNone, "", 0}};
    EXPECT_EQ(expected, Candidates(settings));
    // The target URL changes even though its look-up failed.
    EXPECT_EQ(L"https://other.example", settings.GetTargetUrl());
}

TEST_F(LJXHttpProxyAutoSettingsTest, CredentialsComeFromTheSecretStoreByHostAndPort)
{
    // Only this entry matches proxy:8080; the next differs in port and the third has an empty
    // account name.
    m_store->Store({"", "proxyuser", "proxy", 8080}, "proxy", "proxy-secret");
    m_store->Store({"", "other", "proxy", 9090}, "proxy", "wrong-port");
    m_store->Store({"", "", "nameless", 8080}, "proxy", "no-account");
    m_resolver->SetProxies({"http://proxy:8080", "http://nameless:8080", "direct://"});
    LJXHttpProxyAutoSettings settings(L"", L"");
    settings.SetTargetUrl(L"https://server.example");
    ASSERT_EQ(5u, settings.GetCandidates().size());
    // Indices 0 and 1 are HTTP and HTTP 1.0 through proxy:8080 and share its credentials.
    for (size_t i : {0u, 1u}) {
        const SAutoProxyHost& c = settings.GetCandidates()[i];
        EXPECT_TRUE(c.useAuth);
        EXPECT_EQ(L"proxyuser", c.userName);
        EXPECT_EQ(L"proxy-secret", c.password);
    }
    for (size_t i : {2u, 3u, 4u})
        EXPECT_FALSE(settings.GetCandidates()[i].useAuth);

    // Every attempt through the first candidate carries them, also after
    // other candidates were tried.
    settings.ResetProxySequence();
    EXPECT_TRUE(settings.GetUseAuth());
    EXPECT_EQ(L"proxyuser", settings.GetUserName());
    // The second step is HTTP 1.0 through the same host, which still carries the credentials.
    ASSERT_TRUE(settings.TryNextProxy());
    EXPECT_EQ(L"proxy-secret", settings.GetPassword());
    // The third step is nameless:8080, which has no credentials.
    ASSERT_TRUE(settings.TryNextProxy());
    EXPECT_FALSE(settings.GetUseAuth());
}

TEST_F(LJXHttpProxyAutoSettingsTest, NoSecretServiceMeansNoCredentials)
{
    // With the store unavailable it is still asked, but no candidate gets credentials.
    m_store->SetUnavailable(true);
    m_resolver->SetProxies({"http://proxy:8080"});
    LJXHttpProxyAutoSettings settings(L"", L"");
    settings.SetTargetUrl(L"https://server.example");
    ASSERT_EQ(2u, settings.GetCandidates().size());
    EXPECT_FALSE(settings.GetCandidates()[0].useAuth);
    EXPECT_GT(m_store->Calls(), 0);
}

TEST_F(LJXHttpProxyAutoSettingsTest, ChangeWatchEndsWithTheObject)
{
    {
        // Each object registers one change handler, which is removed when the object is destroyed.
        LJXHttpProxyAutoSettings settings(L"", L"");
        EXPECT_EQ(1u, m_resolver->ChangeHandlerCount());
    }
    EXPECT_EQ(0u, m_resolver->ChangeHandlerCount());
    // When registration is refused, the object does not watch for changes, but setting a target
    // still runs a look-up.
    m_resolver->SetRefuseChangeHandlers(true);
    LJXHttpProxyAutoSettings settings(L"", L"");
    EXPECT_FALSE(settings.IsWatchingChanges());
    settings.SetTargetUrl(L"https://server.example");
    EXPECT_EQ(1u, settings.GetCandidates().size());
}

TEST_F(LJXHttpProxyAutoSettingsTest, ProxiesSetByHandEndWithADirectConnection)
{
    struct Case {
        bool manual;
        std::vector<std::string> proxies;
        std::vector<SCandidate> expected;
    };
    const Case cases[] = {
        {true, {"http://proxy:8080"}, {{P::eProxyHttp, "proxy", 8080}, {P::eProxyHttp10, "proxy", 8080}, {P::eProxyNone, "", 0}}},
        {true, {"socks5://s:1080"}, {{P::eProxySocks5, "s", 1080}, {P::eProxyNone, "", 0}}},
        // Already there: not twice.
        {true, {"http://proxy:8080", "direct://"},
         {{P::eProxyHttp, "proxy", 8080}, {P::eProxyHttp10, "proxy", 8080}, {P::eProxyNone, "", 0}}},
        {true, {"direct://"}, {{P::eProxyNone, "", 0}}},
        // A list from automatic configuration stands as it is.
        {false, {"http://proxy:8080"}, {{P::eProxyHttp, "proxy", 8080}, {P::eProxyHttp10, "proxy", 8080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxies.front() + (c.manual ? " manual" : " automatic"));
        // Manual lists get a direct connection appended unless one is already present; automatic
        // lists stay as returned.
        m_resolver->SetManual(c.manual);
        m_resolver->SetProxies(c.proxies);
        LJXHttpProxyAutoSettings settings(L"", L"");
        settings.SetTargetUrl(L"https://server.example");
        EXPECT_EQ(c.expected, Candidates(settings));
    }
}
