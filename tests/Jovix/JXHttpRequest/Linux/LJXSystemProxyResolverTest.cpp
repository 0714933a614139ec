/*
 * Checks what LJXSystemProxyResolver gives when the proxy environment variables are its only
 * source: LJXHttpProxyAutoSettings turns it into an ordered list of proxy candidates for a target
 * URL, and change handlers hear about edits to the desktop proxy settings. Each fixture writes its
 * environment in SetUpTestSuite, before any test body runs. One resolver can serve several
 * settings objects, and each of them is queried by SetTargetUrl followed by GetCandidates. The
 * second fixture keeps only a SOCKS proxy, to check how candidates are ordered around it.
 */
#include "Jovix/JXHttpRequest/Linux/LJXHttpProxyAutoSettings.h"
#include "Jovix/JXHttpRequest/Linux/LJXSystemProxyResolver.h"

#include "Jovix/JXRunLoop.h"
#include "support/FakeSecretStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

// GIO's resolver, as the system gives it here: with no desktop proxy
// settings in effect it reads the proxy environment variables.
class LJXSystemProxyResolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before GIO reads them for the first time in this process. The
        // in-memory settings backend keeps desktop settings out of reach.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // The lower-case forms carry the values, and the upper-case forms and all_proxy are
        // removed below, so only these three values are present whatever the shell that started
        // the tests had set.
        setenv("http_proxy", "http://webproxy.test:3128", 1);
        setenv("https_proxy", "http://secureproxy.test:3129", 1);
        setenv("no_proxy", "inside.test", 1);
        unsetenv("all_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("HTTPS_PROXY");
        unsetenv("ALL_PROXY");
        unsetenv("NO_PROXY");
    }

    // Being a member, the store is built before each test body and destroyed after it.
    PackhallTest::ScopedFakeSecretStore m_store;
};

TEST_F(LJXSystemProxyResolverTest, EnvironmentProxiesReachTheCandidates)
{
    // Shared so that the three settings objects below can use one resolver.
    auto resolver = std::make_shared<LJXSystemProxyResolver>();

    LJXHttpProxyAutoSettings https(resolver);
    https.SetTargetUrl(L"https://server.test");
    // At least two candidates come back; an https target takes the https_proxy entry (port 3129)
    // first, and for the second entry only its type is checked.
    ASSERT_LE(2u, https.GetCandidates().size());
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp, https.GetCandidates()[0].type);
    EXPECT_EQ(L"secureproxy.test", https.GetCandidates()[0].host);
    EXPECT_EQ(3129u, https.GetCandidates()[0].port);
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp10, https.GetCandidates()[1].type);

    LJXHttpProxyAutoSettings http(resolver);
    // An http target takes the http_proxy entry, webproxy.test on 3128, instead.
    http.SetTargetUrl(L"http://server.test");
    ASSERT_LE(2u, http.GetCandidates().size());
    EXPECT_EQ(L"webproxy.test", http.GetCandidates()[0].host);
    EXPECT_EQ(3128u, http.GetCandidates()[0].port);

    // A host named in no_proxy is reached directly.
    LJXHttpProxyAutoSettings inside(resolver);
    inside.SetTargetUrl(L"https://inside.test");
    // Exactly one candidate, a direct connection, for a host listed in no_proxy.
    ASSERT_EQ(1u, inside.GetCandidates().size());
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, inside.GetCandidates()[0].type);
}

// A change of the desktop's proxy settings is reported once, on the run loop
// of the thread that asked for it.
TEST_F(LJXSystemProxyResolverTest, DesktopSettingsChangeIsReported)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Without this schema, g_settings_new below would abort the process, so the test is skipped
    // instead; the looked-up schema is only needed to show the schema is present.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (!schema)
        GTEST_SKIP() << "the desktop proxy settings schema is not installed";
    g_settings_schema_unref(schema);

    LJXSystemProxyResolver resolver;
    int reports = 0;
    // A non-zero id means the handler was registered; the same id is what removes it later.
    const unsigned long id = resolver.AddChangeHandler([&reports] { ++reports; });
    ASSERT_NE(0u, id);

    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    // The writes land in the in-memory backend chosen in SetUpTestSuite, and two writes in a row
    // must still produce a single report.
    g_settings_set_string(settings, "mode", "manual");
    g_settings_set_strv(settings, "ignore-hosts", nullptr);
    EXPECT_TRUE(CJXRunLoop::GetCurrent()->RunUntil([&reports] { return reports > 0; }, 5000));
    // Drains anything queued after the first report, so a second report would show up in the
    // count.
    CJXRunLoop::GetCurrent()->RunPending();
    EXPECT_EQ(1, reports);

    resolver.RemoveChangeHandler(id);
    g_settings_set_string(settings, "mode", "none");
    // Gives time for a report that must not come, now that the handler is removed.
    CJXRunLoop::GetCurrent()->RunFor(50);
    EXPECT_EQ(1, reports);
    g_object_unref(settings);
}

// A SOCKS proxy given in "all_proxy" only.
class LJXSystemProxyResolverAllProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // SOCKS via all_proxy only; every other proxy variable, both cases, is removed.
        setenv("all_proxy", "socks5://socksproxy.test:1081", 1);
        setenv("no_proxy", "inside.test", 1);
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
            unsetenv(name);
    }

    PackhallTest::ScopedFakeSecretStore m_store;
};

TEST_F(LJXSystemProxyResolverAllProxyTest, TheSocksProxyIsUsedAndADirectConnectionComesLast)
{
    auto resolver = std::make_shared<LJXSystemProxyResolver>();
    // Environment proxies count as a manual configuration.
    EXPECT_TRUE(resolver->IsManualConfiguration());
    LJXHttpProxyAutoSettings settings(resolver);
    settings.SetTargetUrl(L"https://server.test");
    // Exactly two candidates: the SOCKS proxy first, a direct connection last.
    ASSERT_EQ(2u, settings.GetCandidates().size());
    EXPECT_EQ(JXHttpProxySettings::eProxySocks5, settings.GetCandidates()[0].type);
    EXPECT_EQ(L"socksproxy.test", settings.GetCandidates()[0].host);
    EXPECT_EQ(1081u, settings.GetCandidates()[0].port);
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetCandidates()[1].type);

    // no_proxy "inside.test" exempts both the host itself and a subdomain of it; each URL gets a
    // fresh settings object.
    for (const wchar_t* exempt : {L"https://inside.test", L"https://a.inside.test"}) {
        LJXHttpProxyAutoSettings inside(resolver);
        inside.SetTargetUrl(exempt);
        ASSERT_EQ(1u, inside.GetCandidates().size());
        EXPECT_EQ(JXHttpProxySettings::eProxyNone, inside.GetCandidates()[0].type);
    }
}
