// The preferences' passwords through the real libsecret store, on libsecret's
// file backend (no D-Bus, a keyring file in a temporary folder).
#include "Model/Linux/PHPreferencesPlatformSepificFunctions.h"
#include "Model/PreferencesManager/PreferencesManager.h"

#include "Jovix/Linux/LJXSecretStore.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// GIO leaks a small string on every file write of libsecret's file backend.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libsecret-1.so\n"; }

namespace fs = boost::filesystem;
using namespace Packhall;

TEST(PHPreferencesSecretFileTest, PasswordsLiveInTheKeyringNotInTheProfile)
{
    PackhallTest::TempDir keyring;
    // libsecret chooses its backend once per process, at first use.
    setenv("SECRET_BACKEND", "file", 1);
    setenv("SECRET_FILE_TEST_PATH", (keyring / "keyring").string().c_str(), 1);
    setenv("SECRET_FILE_TEST_PASSWORD", "test keyring password", 1);
    auto previous = IJXSecretStore::SetInstance(std::make_shared<LJXSecretStore>());

    {
        CPreferencesManager prefs;
        prefs.SetLoginAndPassword(L"a@example.org", L"account secret");
        prefs.SetProxyPassword(L"proxy secret");
        prefs.SavePreferences();
    }
    std::string profile = PackhallTest::ReadFile(GetUserProfilePath());
    EXPECT_NE(profile.find("a@example.org"), std::string::npos);
    EXPECT_EQ(profile.find("secret"), std::string::npos);
    EXPECT_TRUE(fs::exists(keyring / "keyring"));

    CPreferencesManager again;
    CJXString password = again.GetPassword();
    EXPECT_STREQ(password.GetUTF8Buffer(), "account secret");
    CJXString proxy = again.GetProxyPassword();
    EXPECT_STREQ(proxy.GetUTF8Buffer(), "proxy secret");

    IJXSecretStore::SetInstance(previous);
}
