#include "UpdateCheckerFixture.h"

#include "support/LoopbackServer.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXHttpRequest/JXTransferFailure.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <sys/stat.h>

using namespace UpdateCheckerTest;
using Packhall::IPreferencesManager;
using Packhall::PathManager;

namespace {

const char kProfile[] = "<?xml version=\"1.0\"?><PackhallDocument><UserProfile><FirstName>Anna</FirstName>"
                        "</UserProfile></PackhallDocument>";
const char kCycleCatalogue[] = "<?xml version=\"1.0\"?><PackhallDocument><Downloads><DownloadItem code=\"abc\"/>"
                          "</Downloads></PackhallDocument>";
const char kCycleNews[] = "<?xml version=\"1.0\"?><PackhallDocument><News><Message/></News></PackhallDocument>";

class UpdateCycle : public UpdateCheckerFixture {
protected:
    void SetUp() override
    {
        UpdateCheckerFixture::SetUp();
        server.SetProfile(kProfile, "2026-03-01 08:00:00", "2026-03-01 08:00:00");
        server.SetCatalogue(kCycleCatalogue, "2026-03-01 08:00:00", "2026-03-01 08:00:00");
        server.SetNews(kCycleNews);
    }

    void SetInterval(const pt::time_duration& interval)
    {
        prefs->SetCheckupTimeInterval(interval);
        prefs->SavePreferences();
    }

    // One timer tick with the last check `ago` before now (not-a-date-time
    // for never); answers whether it checked (a check always talks to the
    // server, a tick that is not due never does).
    bool TickChecks(const pt::time_duration& ago)
    {
        prefs->SetLastCheckupTime(ago.is_not_a_date_time() ? pt::ptime(pt::not_a_date_time) : clock.now - ago);
        prefs->SavePreferences();
        const size_t before = server.Server().Requests().size();
        app.OnTimer();
        return server.Server().Requests().size() > before;
    }
};

} // namespace

// When a tick checks: the preference interval, Never taken as a month (and
// stored), Offline never, a last check that never happened always.
TEST_F(UpdateCycle, TimerScheduleFollowsTheInterval)
{
    const struct {
        pt::time_duration interval;
        pt::time_duration ago;
        bool checks;
    } cases[] = {
        {IPreferencesManager::timeWeekInterval, pt::hours(167), false},
        {IPreferencesManager::timeWeekInterval, pt::hours(169), true},
        {IPreferencesManager::timeWeekInterval, pt::time_duration(pt::not_a_date_time), true},
        {IPreferencesManager::timeDayInterval, pt::hours(24) - pt::seconds(1), false},
        {IPreferencesManager::timeDayInterval, pt::hours(24) + pt::seconds(1), true},
        {IPreferencesManager::timeNeverInterval, pt::hours(700), false},
        {IPreferencesManager::timeNeverInterval, pt::hours(721), true},
        {IPreferencesManager::timeOfflineInterval, pt::hours(10000), false},
        {IPreferencesManager::timeOfflineInterval, pt::time_duration(pt::not_a_date_time), false},
    };
    for (const auto& c : cases) {
        SetInterval(c.interval);
        EXPECT_EQ(TickChecks(c.ago), c.checks) << c.interval << " " << c.ago;
        if (c.interval == IPreferencesManager::timeNeverInterval) {
            EXPECT_EQ(prefs->GetCheckupTimeInterval(), IPreferencesManager::timeMonthInterval);
        }
    }
    EXPECT_EQ(app.GetBadConnectionIndex(), -1);
}

// The back-off rows after failed checks at launch or after an opened
// document, the status file, and the way back: a check that succeeds, even
// one of the timer, returns to the normal interval.
TEST_F(UpdateCycle, BackOffRisesOnFailuresAndEndsWithASuccessfulCheck)
{
    SetInterval(IPreferencesManager::timeWeekInterval);
    server.SetDown(true);
    const int expectedRows[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8};
    for (int row : expectedRows) {
        EXPECT_EQ(app.RunOnce(true).code, Packhall::UpdateError);
        EXPECT_EQ(app.GetBadConnectionIndex(), row);
    }
    EXPECT_EQ(StatusFile(), "UE");

    // Row 8 is a day: a tick 23 hours after the last check does nothing, 25
    // hours after checks (and fails again without moving the row).
    EXPECT_FALSE(TickChecks(pt::hours(23)));
    EXPECT_TRUE(TickChecks(pt::hours(25)));
    EXPECT_EQ(app.GetBadConnectionIndex(), 8);

    // The network is back: the next due tick succeeds and the week applies
    // again, so a tick 25 hours later does not check.
    server.SetDown(false);
    EXPECT_TRUE(TickChecks(pt::hours(25)));
    EXPECT_EQ(app.GetBadConnectionIndex(), -1);
    EXPECT_EQ(StatusFile(), "");
    EXPECT_FALSE(TickChecks(pt::hours(25)));

    // A failure at row 0 makes five minutes the interval.
    server.SetDown(true);
    app.RunOnce(true);
    ASSERT_EQ(app.GetBadConnectionIndex(), 0);
    EXPECT_FALSE(TickChecks(pt::minutes(4)));
    EXPECT_TRUE(TickChecks(pt::minutes(6)));
}

// Outcomes of one check: the worse of profile and catalogue wins, documents
// are fetched only when the server's is newer (or Available is empty), and a
// fetch renews the last check time.
TEST_F(UpdateCycle, ProfileAndCatalogueUpdates)
{
    const Packhall::SUpdatesResult first = app.UpdateProductsAndProfile();
    EXPECT_EQ(first.code, Packhall::UpdateDone);
    EXPECT_EQ(first.result.resultKind, Packhall::PHClientTypes::ResultOk);
    prefs->TryLoadPreferences();
    EXPECT_EQ(prefs->GetLastCheckupTime(), clock.now);
    EXPECT_EQ(Utf8(prefs->GetFirstName()), "Anna");
    EXPECT_TRUE(fs::exists(PathManager::ProvideAvailableDirectory() / "abc.phdx"));
    EXPECT_EQ(RequestsTo("/2013/confirmprofile.php"), 1u);

    // Nothing newer: nothing fetched, the last check time stays.
    clock.now += pt::hours(1);
    EXPECT_EQ(app.UpdateProductsAndProfile().code, Packhall::UpdateNothingNew);
    prefs->TryLoadPreferences();
    EXPECT_EQ(prefs->GetLastCheckupTime(), clock.now - pt::hours(1));

    // An empty Available folder fetches the catalogue all the same.
    fs::remove_all(PathManager::ProvideAvailableDirectory());
    EXPECT_EQ(app.UpdateProductsAndProfile().code, Packhall::UpdateDone);
    EXPECT_EQ(RequestsTo("/files/catalogue.xml"), 2u);
    EXPECT_EQ(RequestsTo("/2013/getprofile.php"), 1u);

    // A newer profile and a failing catalogue: the failure wins.
    server.SetProfile(kProfile, "2026-03-02 08:00:00", "2026-03-02 08:00:00");
    PackhallTest::LoopbackReply failure;
    failure.status = 500;
    failure.reason = "Internal Server Error";
    server.Script("/2013/getinfo.php", failure, 10);
    fs::remove_all(PathManager::ProvideAvailableDirectory());
    EXPECT_EQ(app.UpdateProductsAndProfile().code, Packhall::UpdateError);
    EXPECT_EQ(StatusFile(), "UE");
}

TEST_F(UpdateCycle, NetworkDownAtLaunchShowsTheAlertAndStartsTheWindow)
{
    server.SetDown(true);
    EXPECT_TRUE(app.Run(false));
    EXPECT_TRUE(app.HasCheckTimer());
    EXPECT_EQ(app.GetBadConnectionIndex(), 0);
    EXPECT_EQ(StatusFile(), "UE");
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('|')), "Internet connection failed");
    // The alert's OK (the recording presenter's default) opens the proxy
    // settings, as the server gave no action.
    // A window still running when the check ends also hears that it ended
    // (whether the stand-in opened for the settings still runs then is a
    // matter of moments), so three or four programs were started. Each
    // stand-in writes its report before it ends: once none runs, every
    // report is there, and none comes after they are taken.
    ASSERT_TRUE(PackhallTest::WaitUntil([] {
        return !Packhall::IsApplicationAlreadyRunning(PathManager::GetUserInterfaceModulePath())
            && !Packhall::IsApplicationAlreadyRunning(PathManager::GetBalloonModulePath());
    }));
    std::vector<std::string> started = Started(3);
    std::erase_if(started, [](const std::string& line) { return line == "KVPHwnd KVPH_CHECKED=UE"; });
    EXPECT_EQ(started, (std::vector<std::string>{"KVPHbln", "KVPHwnd", "KVPHwnd KVPH_PROXY"}));
    // The login item points at the autostart program beside this program.
    const std::string entry = PackhallTest::ReadFile(fs::path(getenv("XDG_CONFIG_HOME")) / "autostart"
                                                     / "KVPHAutostart.desktop");
    EXPECT_NE(entry.find("KVPHAutostart\""), std::string::npos) << entry;
}

// A check the window waits for (its "Check for updates" started this copy):
// whatever the outcome, a running window learns that the check has ended,
// with the outcome's code, after the check's alert was answered.
TEST_F(UpdateCycle, ARunningWindowLearnsThatEveryCheckEnded)
{
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(Packhall::RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString()));
        ASSERT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    }
    ASSERT_TRUE(PackhallTest::WaitUntil(
        [] { return Packhall::IsApplicationAlreadyRunning(PathManager::GetUserInterfaceModulePath()); }));
    app.SetAnotherCopyRunning(true);

    // A new catalogue, nothing new, then the server down (its alert answered
    // first).
    EXPECT_FALSE(app.Run(false));
    EXPECT_EQ(Started(5), (std::vector<std::string>{"KVPHbln", "KVPHbln", "KVPHupd -Reindex -Silent", "KVPHwnd",
                                                    "KVPHwnd KVPH_CHECKED=UP"}));
    EXPECT_FALSE(app.Run(false));
    EXPECT_EQ(Started(3), (std::vector<std::string>{"KVPHbln", "KVPHwnd", "KVPHwnd KVPH_CHECKED=NU"}));
    server.SetDown(true);
    EXPECT_FALSE(app.Run(false));
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Started(4), (std::vector<std::string>{"KVPHbln", "KVPHwnd", "KVPHwnd KVPH_CHECKED=UE",
                                                    "KVPHwnd KVPH_PROXY"}));
}

// A server account file the programs may not use: the check is refused for
// want of the account, and the alert says which file and why, not that the
// connection failed.
TEST_F(UpdateCycle, AnUnusableAccountFileIsExplainedNotTakenForANetworkFailure)
{
    const fs::path account = settings.parent_path() / "server-account";
    ASSERT_EQ(0, ::chmod(account.c_str(), 0644));
    EXPECT_TRUE(app.Run(true));
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts[0].rfind("Kestrova Packhall is not set up|The server account file " + account.string() +
                                  " is not used: it is not a regular file, or others may read or change it.",
                              0),
              0u)
        << alerts[0];
}

// The server refuses the server account (its password is wrong): the alert
// says that the account was not accepted and names the account file, the
// status says so too, not that the connection failed.
TEST_F(UpdateCycle, ARefusedServerAccountIsSaidWithItsFile)
{
    const fs::path account = settings.parent_path() / "server-account";
    fs::remove(account);
    ASSERT_TRUE(JXFileUtilities::WriteFileWhole(account.string(), "login = x\npassword = wrong\n", 0600));
    EXPECT_TRUE(app.Run(false));
    EXPECT_EQ(StatusFile(), "SA");
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts[0], "The account was not accepted.|The catalogue server did not accept the server account in "
                         "the file " + account.string() + ". Check its login and password.|OK");
}

// A server that sends every request to itself again: a few redirects are
// followed, then the request is given up, and the alert says so, not that
// the connection failed. (The server here lets go after 60 rounds.)
TEST_F(UpdateCycle, ARedirectLoopIsGivenUpAndSaidAsWhatItIs)
{
    PackhallTest::LoopbackReply loop;
    loop.status = 302;
    loop.reason = "Found";
    loop.AddHeader("Location", server.Origin() + "/2013/log.php");
    server.Script("/2013/log.php", loop, 60);
    EXPECT_TRUE(app.Run(false));
    EXPECT_EQ(StatusFile(), "UE");
    // Each session opening followed a few redirects only.
    EXPECT_EQ(RequestsTo("/2013/log.php") % static_cast<size_t>(1 + kJXMaxRedirects), 0u) << RequestsTo("/2013/log.php");
    EXPECT_LT(RequestsTo("/2013/log.php"), 60u);
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts[0].rfind("Too many redirects|The server " + server.Origin().substr(8) + " sent the request on", 0),
              0u)
        << alerts[0];
}

// A rejected account at launch: the stored ids are cleared and the alert is
// shown once; later checks stay quiet until the counter is reset.
TEST_F(UpdateCycle, RejectedAccountAlertsOnce)
{
    prefs->SetSHelpDeskId(Str("SHDI-REFUSED"));
    prefs->SavePreferences();
    EXPECT_EQ(app.RunOnce(false).code, Packhall::UpdateBadAuthorization);
    EXPECT_EQ(StatusFile(), "BA");
    prefs->TryLoadPreferences();
    EXPECT_EQ(Utf8(prefs->GetSHelpDeskId()), "");
    EXPECT_EQ(Utf8(prefs->GetHelpDeskId()), "");
    // The server worded its refusal, so its own title is shown.
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].substr(0, Alerts()[0].find('|')), "Account rejected ");

    prefs->SetSHelpDeskId(Str("SHDI-REFUSED"));
    prefs->SavePreferences();
    EXPECT_EQ(app.RunOnce(false).code, Packhall::UpdateBadAuthorization);
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(app.GetBadConnectionIndex(), -1);
}

// Without an account: the profile time is forgotten, the window is not
// started, the status says "BA" and no alert is shown.
TEST_F(UpdateCycle, NoAccountAtLaunch)
{
    prefs->SetSHelpDeskId(CJXString());
    prefs->SavePreferences();
    EXPECT_TRUE(app.Run(false));
    EXPECT_EQ(StatusFile(), "BA");
    EXPECT_TRUE(Alerts().empty());
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHbln"});
    prefs->TryLoadPreferences();
    // Forgotten: the stored form of not-a-date-time reads back as a time
    // before every server time.
    EXPECT_TRUE(prefs->GetProfileCheckupServerTime().is_special());
}

// Offline: the window application starts, nothing is sent, the timer never
// checks.
TEST_F(UpdateCycle, OfflineSendsNothing)
{
    SetInterval(IPreferencesManager::timeOfflineInterval);
    EXPECT_TRUE(app.Run(false));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    clock.now += pt::hours(10000);
    app.OnTimer();
    EXPECT_TRUE(server.Server().Requests().empty());
}

// A launch check that brought news documents: the usage report, the index
// rebuild by a second copy, the sync callback and its one-second pause; a
// second copy then ends without timer.
TEST_F(UpdateCycle, SuccessfulLaunchInSyncCallbackModeAsSecondCopy)
{
    app.SetSilentMode(true);
    app.SetSyncCallbackMode(true);
    app.SetAnotherCopyRunning(true);
    EXPECT_FALSE(app.Run(false));
    EXPECT_FALSE(app.HasCheckTimer());
    EXPECT_EQ(Started(4), (std::vector<std::string>{"KVPHbln", "KVPHbln", "KVPHupd -Reindex -Silent",
                                                    "KVPHwnd KVPH_SYNC_CALLBACK"}));
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], pt::seconds(1));
    const auto reports = server.RequestsTo("/helpdeskcheck.php");
    ASSERT_EQ(reports.size(), 1u);
    auto form = PackhallTest::CatalogueServer::Form(reports[0]);
    EXPECT_EQ(form["m"], "u");
    EXPECT_EQ(form["v"], "2.0.0.1275");
    EXPECT_TRUE(Alerts().empty());
}
