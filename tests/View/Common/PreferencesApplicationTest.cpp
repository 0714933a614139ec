/*
 * Drives ChangeUserAccount against a local catalogue server, reached through a settings file that
 * an environment variable points to. Accounts are registered with their passwords hashed by md5
 * twice. The first test checks the result kind of each attempt and what the reloaded preferences
 * hold afterwards. It also checks that offline mode refuses without any request to the server. The
 * second test checks that the request goes through the proxy the preferences select.
 */
#include "View/Common/PreferencesApplication.h"

#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/md5.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using namespace Packhall;
using PackhallTest::Str;
using PackhallTest::Utf8;

TEST(PreferencesApplicationTest, AccountChangeAgainstTheServer)
{
    PackhallTest::CatalogueServer server;
    PackhallTest::TempDir settingsDir;
    // For this test, the client reads its server address from the settings file written for the
    // local server.
    PackhallTest::ScopedEnv settings(PHServerSettings::kSettingsVariable,
                                     server.WriteSettings(settingsDir.Path()).string());
    // The server stores md5(md5(password)), the same value AccountPasswordHash must give, as
    // checked after the loop.
    server.AddAccount("anna@example.com", md5(md5(std::string("s3cret!"))), "SHDI-ANNA");
    server.AddAccount("jörg@example.com", md5(md5(std::string("pässwörd"))), "SHDI-JOERG");
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    // A known old login and checkup time are saved first, so each case can tell whether the change
    // rewrote them.
    preferences->SetLoginAndPassword(Str("old@example.com"), Str("old"));
    const auto checked = boost::posix_time::time_from_string("2026-01-02 03:04:05");
    preferences->SetProfileCheckupServerTime(checked);
    preferences->SavePreferences();

    struct Case {
        const char* login;
        const char* password;
        PHClientTypes::EResult_t kind;
        const char* storedShdi; // after an accepted change
    } cases[] = {
        {"anna@example.com", "wrong", PHClientTypes::ResultRejected, ""},
        {"", "s3cret!", PHClientTypes::ResultRejected, ""},
        {"anna@example.com", "", PHClientTypes::ResultRejected, ""},
        // A password outside US-ASCII is hashed from its UTF-8 bytes.
        {"jörg@example.com", "pässwörd", PHClientTypes::ResultOk, "SHDI-JOERG"},
        {"anna@example.com", "s3cret!", PHClientTypes::ResultOk, "SHDI-ANNA"},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the login and password of the case.
        SCOPED_TRACE(c.login + std::string(" / ") + c.password);
        const auto result = IPreferencesApplication::GetInstance()->ChangeUserAccount(Str(c.login), Str(c.password));
        EXPECT_EQ(c.kind, result.resultKind);
        // Reloading from disk makes the checks see what ChangeUserAccount saved, not only what it
        // holds in memory.
        preferences->TryLoadPreferences();
        if (c.kind == PHClientTypes::ResultOk) {
            EXPECT_EQ(c.storedShdi, Utf8(preferences->GetSHelpDeskId()));
            EXPECT_EQ("", Utf8(preferences->GetLogin())) << "the typed account is never stored";
            // A changed checkup time shows the profile will be fetched again after the account
            // changed.
            EXPECT_NE(checked, preferences->GetProfileCheckupServerTime()) << "the profile is asked for anew";
        } else {
            // A rejected attempt leaves the earlier login in place.
            EXPECT_EQ("old@example.com", Utf8(preferences->GetLogin()));
        }
    }
    EXPECT_EQ(md5(md5(std::string("abc"))), AccountPasswordHash(Str("abc")));

    // Offline: refused without asking the server.
    const size_t asked = server.RequestsTo("/2013/getshdi.php").size();
    // The offline interval makes the client refuse, and the request count staying the same shows
    // the server was never asked.
    preferences->SetCheckupTimeInterval(IPreferencesManager::timeOfflineInterval);
    preferences->SavePreferences();
    EXPECT_EQ(PHClientTypes::ResultRefused,
              IPreferencesApplication::GetInstance()->ChangeUserAccount(Str("anna@example.com"), Str("s3cret!")).resultKind);
    EXPECT_EQ(asked, server.RequestsTo("/2013/getshdi.php").size());
}

// The account check goes through the proxy the preferences choose: with
// automatic detection on, a stale manual proxy left in the preferences is not
// used; with it off, the manual proxy is.
TEST(PreferencesApplicationTest, AccountCheckFollowsTheProxyChoice)
{
    PackhallTest::CatalogueServer server;
    PackhallTest::TempDir settingsDir;
    PackhallTest::ScopedEnv settings(PHServerSettings::kSettingsVariable,
                                     server.WriteSettings(settingsDir.Path()).string());
    // With the proxy variables cleared, only the proxy settings in the preferences decide the
    // route.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    server.AddAccount("anna@example.com", md5(md5(std::string("s3cret!"))), "SHDI-ANNA");
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    // A 24-hour interval keeps the client online.
    preferences->SetCheckupTimeInterval(boost::posix_time::hours(24));
    // Nothing listens on port 1 of the loopback address.
    preferences->SetProxyType(Str("HTTP"));
    preferences->SetProxyHost(Str("127.0.0.1"));
    preferences->SetProxyPort(1);

    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic detection" : "manual proxy");
        preferences->SetAutomaticProxyDetectionEnabled(automatic);
        preferences->SavePreferences();
        const size_t asked = server.RequestsTo("/2013/getshdi.php").size();
        const auto result =
            IPreferencesApplication::GetInstance()->ChangeUserAccount(Str("anna@example.com"), Str("s3cret!"));
        // With automatic detection, the stale proxy on port 1 is ignored, so the request reaches
        // the server and the count rises by one. With the manual proxy, the connection fails and
        // the server sees nothing.
        EXPECT_EQ(automatic ? PHClientTypes::ResultOk : PHClientTypes::ResultFailed, result.resultKind);
        EXPECT_EQ(asked + (automatic ? 1 : 0), server.RequestsTo("/2013/getshdi.php").size());
    }
}
