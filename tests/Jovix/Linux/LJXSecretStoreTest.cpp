// The libsecret store against libsecret's own file backend: no D-Bus, no
// desktop keyring, a keyring file in a temporary folder.
#include "Jovix/JXLog.h"
#include "Jovix/Linux/LJXSecretStore.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// Under LeakSanitizer: GIO leaks a small string on every file write of
// libsecret's file backend (inside g_file_replace_contents). Full malloc
// stacks let the suppression see that the allocation comes from libsecret.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libsecret-1.so\n"; }

namespace {

class LJXSecretStoreFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new PackhallTest::TempDir;
        // libsecret chooses its backend once per process, at first use.
        setenv("SECRET_BACKEND", "file", 1);
        setenv("SECRET_FILE_TEST_PATH", (*s_dir / "keyring").string().c_str(), 1);
        setenv("SECRET_FILE_TEST_PASSWORD", "test keyring password", 1);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static PackhallTest::TempDir* s_dir;
    LJXSecretStore m_store;
};

PackhallTest::TempDir* LJXSecretStoreFileTest::s_dir = nullptr;

TEST_F(LJXSecretStoreFileTest, StoresLooksUpReplacesAndRemoves)
{
    SJXSecretAttributes generic{"Kestrova Packhall", "user@example.org", "", 0};
    SJXSecret found;
    EXPECT_EQ(IJXSecretStore::eSecretNotFound, m_store.Lookup(generic, found));

    ASSERT_EQ(IJXSecretStore::eSecretOk, m_store.Store(generic, "Packhall account", "p\xC3\xA4ss:word"));
    ASSERT_EQ(IJXSecretStore::eSecretOk, m_store.Lookup(generic, found));
    EXPECT_EQ("p\xC3\xA4ss:word", found.secret);
    EXPECT_EQ("user@example.org", found.account);

    // Same attributes: the secret is replaced, not doubled.
    ASSERT_EQ(IJXSecretStore::eSecretOk, m_store.Store(generic, "Packhall account", "second"));
    ASSERT_EQ(IJXSecretStore::eSecretOk, m_store.Lookup(generic, found));
    EXPECT_EQ("second", found.secret);

    EXPECT_EQ(IJXSecretStore::eSecretOk, m_store.Remove(generic));
    EXPECT_EQ(IJXSecretStore::eSecretNotFound, m_store.Lookup(generic, found));
    EXPECT_EQ(IJXSecretStore::eSecretNotFound, m_store.Remove(generic));
}

TEST_F(LJXSecretStoreFileTest, InternetPasswordIsFoundByServerAndPortWithItsAccount)
{
    ASSERT_EQ(IJXSecretStore::eSecretOk,
              m_store.Store({"", "proxyuser", "proxy.example", 3128}, "Proxy", "proxy secret"));
    ASSERT_EQ(IJXSecretStore::eSecretOk,
              m_store.Store({"", "other", "proxy.example", 8080}, "Proxy", "other secret"));

    SJXSecret found;
    ASSERT_EQ(IJXSecretStore::eSecretOk, m_store.Lookup({"", "", "proxy.example", 3128}, found));
    EXPECT_EQ("proxyuser", found.account);
    EXPECT_EQ("proxy secret", found.secret);
    EXPECT_EQ(IJXSecretStore::eSecretNotFound, m_store.Lookup({"", "", "proxy.example", 1080}, found));
    EXPECT_EQ(IJXSecretStore::eSecretNotFound, m_store.Lookup({"", "", "other.example", 3128}, found));
}

TEST_F(LJXSecretStoreFileTest, EmptyAttributesAreRefused)
{
    SJXSecret found;
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, m_store.Store({}, "label", "secret"));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, m_store.Lookup({}, found));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, m_store.Remove({}));
}

// No keyring answers (the test's session bus address leads nowhere): every
// call answers "unavailable", and the reason is logged once, not once a call.
// A failed look-up is what every start meets on a machine without a keyring:
// it is information that says what it means; a password that could not be
// kept is a warning.
TEST(LJXSecretStoreWithoutService, TheMissingServiceIsLoggedOncePerProcess)
{
    setenv("SECRET_BACKEND", "service", 1);
    std::vector<std::string> logged;
    std::vector<EJXLogLevel> levels;
    JXLogSetSink([&](EJXLogLevel level, const std::string& text) {
        logged.push_back(text);
        levels.push_back(level);
    });
    LJXSecretStore store;
    SJXSecret found;
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Lookup({"", "", "proxy.example", 3128u + i}, found));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Store({"Kestrova Packhall", "a@example.org", "", 0}, "l", "s"));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Store({"Kestrova Packhall", "b@example.org", "", 0}, "l", "s"));
    JXLogSetSink(nullptr);

    ASSERT_EQ(2u, logged.size()) << (logged.empty() ? "" : logged.back());
    EXPECT_EQ(0u, logged[0].find("secret store: no keyring answers, so saved passwords cannot be read and new ones "
                                 "are not kept (look-up failed: "))
        << logged[0];
    EXPECT_EQ(EJXLogLevel::Info, levels[0]);
    EXPECT_EQ(0u, logged[1].find("secret store: store failed: ")) << logged[1];
    EXPECT_EQ(EJXLogLevel::Warning, levels[1]);
}

} // namespace
