/*
 * Tests the account flows of the window's page and the JSON texts built for it. AccountFlows
 * prepares the setting: a loopback catalogue server with two accounts, a settings file aimed at
 * it, alerts written to a file and answered "Cancel", reports of started programs, and the
 * recording engine with one page browser. It also captures the account-sync delay, so a test runs
 * the delayed check itself. The tests call the page's entry points (preferences_sync_ok,
 * preferences_sync_callback, sync_to_account) as the page would. They then check the scripts sent
 * back to the page, the alerts, the programs started and the files written. The about and
 * preferences tests read and write the preferences store and the status file directly.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHAboutData.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHAccountSync.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageCommands.h"

#include "FakeEngine.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/md5.h"
#include "View/Common/PreferencesApplication.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/FakeSecretStore.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"
#include "support/RecordingOpener.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace Packhall;
using PackhallTest::Str;
using PackhallTest::Utf8;
namespace fs = boost::filesystem;

using PackhallTest::RecordingOpener;

namespace {

// The desktop's opener, which a test cannot have: records what it is given.
// The catalogue server on loopback with two accounts, alerts recorded and
// answered "Cancel", the update checker played by a stand-in that reports
// its starts, and the window's page on a recording engine.
class AccountFlows {
public:
    AccountFlows()
    {
        // The account origin is appended to the settings file the server wrote, so the program's
        // account requests go to this loopback server.
        PackhallTest::WriteFile(settings,
                                PackhallTest::ReadFile(settings) + "account-origin = " + server.Origin() + "\n");
        // Each account is given md5(md5(password)) and the secure help-desk id returned for it.
        // The second account's login and password are not ASCII.
        server.AddAccount("anna@example.com", md5(md5(std::string("s3cret!"))), "SHDI-ANNA");
        server.AddAccount("jörg@example.com", md5(md5(std::string("pässwörd"))), "SHDI-JOERG");
        IPreferencesManager* preferences = IPreferencesManager::GetInstance();
        // An earlier account is stored first, so every sign-in has to replace it.
        preferences->SetLoginAndPassword(Str("old@example.com"), Str("old"));
        preferences->SavePreferences();

        setHandler(handler);
        engine.SetClient(handler);
        // The page is opened after the handler is both the handler and the engine's client, so the
        // handler learns of it through OnBrowserCreated and scripts for the page land under this
        // id.
        page = engine.OpenBrowser("https://kvph.invalid/pages/main", false);
        // Delayed account-sync tasks are kept in delayed instead of waiting, so ReportBack can run
        // them at once.
        KVPHSetAccountSyncDelay([this](std::function<void()> task) { delayed.push_back(std::move(task)); });
    }

    ~AccountFlows()
    {
        // The hooks are reset before the members are destroyed, so nothing later posts into
        // delayed or reaches the handler through them.
        KVPHSetAccountSyncDelay(nullptr);
        setHandler(nullptr);
    }

    std::string Alerts() const
    {
        // No alerts file means no alert was shown, and the result is empty.
        return fs::exists(alerts.Path() / "alerts") ? PackhallTest::ReadFile(alerts.Path() / "alerts") : std::string();
    }

    std::vector<std::string> Started(size_t expected) { return PackhallTest::TakeStartedPrograms(reports.Path(), expected); }

    // The update checker reports back: the check waits for its one second.
    void ReportBack()
    {
        // preferences_sync_callback does not check the profile at once. It must post exactly one
        // task through the delay hook, which is then run here. Zero or several tasks fail the
        // assertion.
        preferences_sync_callback();
        ASSERT_EQ(1u, delayed.size()) << "looked at only after the delay";
        auto task = std::move(delayed.front());
        delayed.clear();
        task();
    }

    PackhallTest::CatalogueServer server;
    PackhallTest::TempDir settingsDir, alerts, reports;
    // Members are built in declaration order: settings needs server and settingsDir, the
    // environment entries need the paths above them, and handler takes &status. Reordering these
    // declarations breaks that.
    fs::path settings = server.WriteSettings(settingsDir.Path());
    // The environment makes the program read this settings file, write alerts to the alerts folder
    // and have started programs report into reports.
    PackhallTest::ScopedEnv settingsEnv{PHServerSettings::kSettingsVariable, settings.string()};
    PackhallTest::ScopedEnv alertsEnv{"PACKHALL_ALERT_RECORD", (alerts.Path() / "alerts").string()};
    PackhallTest::ScopedEnv answerEnv{"PACKHALL_ALERT_ANSWER", "Cancel"};
    PackhallTest::ScopedEnv reportEnv{"PACKHALL_CHILD_REPORT_DIR", reports.Str()};
    FakeEngine engine;
    CJXBroadcaster status;
    std::shared_ptr<KVPHClientHandler> handler = std::make_shared<KVPHClientHandler>(&status);
    KVPHBrowserId page = 0;
    std::vector<std::function<void()>> delayed;
};

} // namespace

TEST(AccountTest, SignInFromThePage)
{
    // The flows start and stop the update checker beside the program.
    if (!PackhallTest::RunInOwnFolder(PACKHALL_TEST_CHILD, {"KVPHupd"}))
        return;
    AccountFlows f;
    // Kept so each case can set the server account password back after the case that changes it.
    const std::string serverPassword = f.server.serverPassword;
    // A refused account is said to be refused, on the page too; only a
    // failed connection is blamed on the network.
    struct Case {
        const char* login;
        const char* password;
        bool serverDown;
        bool serverAccountRefused; // the server does not take the installation's server account
        const char* alertTitle;    // empty: accepted, the update checker runs
        std::string pageSays;
    } cases[] = {
        {"anna@example.com", "nope", false, false, "Incorrect email or password",
         "The account was not accepted. Check the e-mail address and the password."},
        {"anna@example.com", "s3cret!", true, false, "Internet connection failed",
         "The account was not connected: the connection to the server failed."},
        {"anna@example.com", "s3cret!", false, true, "The account was not accepted.",
         "The account was not accepted. The catalogue server did not accept the server account in the file " +
             (f.settings.parent_path() / "server-account").string() + ". Check its login and password."},
        {"jörg@example.com", "pässwörd", false, false, "", ""},
        {"anna@example.com", "s3cret!", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login + std::string(" / ") + c.password);
        // The status file is written with "NE" before each case: a failed sign-in leaves it, a
        // successful one removes it.
        const fs::path statusFile = PathManager::ProvideUserStateDirectory() / "error";
        PackhallTest::WriteFile(statusFile, "NE");
        fs::remove(f.alerts.Path() / "alerts");
        f.server.SetDown(c.serverDown);
        f.server.serverPassword = c.serverAccountRefused ? "not the one in the file" : serverPassword;
        // Scripts already sent are counted, so each case checks only what it added itself.
        const size_t scripts = f.engine.Scripts(f.page).size();

        preferences_sync_ok(c.login, c.password);
        if (*c.alertTitle) {
            EXPECT_NE(std::string::npos, f.Alerts().find(std::string("title=") + c.alertTitle)) << f.Alerts();
            ASSERT_EQ(scripts + 1, f.engine.Scripts(f.page).size());
            EXPECT_EQ("on_preferences_sync_failed('" + c.pageSays + "')", f.engine.Scripts(f.page).back());
            EXPECT_TRUE(fs::exists(statusFile));
        } else {
            EXPECT_EQ(std::vector<std::string>{"KVPHupd -Silent -SyncCallback"}, f.Started(1)) << f.Alerts();
            EXPECT_EQ("", f.Alerts());
            // A successful sign-in sends nothing yet; the success script comes only once the
            // checker's report finds the profile, as the next test shows.
            EXPECT_EQ(scripts, f.engine.Scripts(f.page).size()) << "the page hears when the profile has come";
            EXPECT_FALSE(fs::exists(statusFile)) << "the old connection status is cleared";
        }
    }
    // Every start was taken through Started, so an empty reports folder means nothing else was
    // started.
    EXPECT_TRUE(fs::is_empty(f.reports.Path())) << "nothing started for a failed sign-in";
}

TEST(AccountTest, ReportsOfTheUpdateCheckerUntilTheProfileHasCome)
{
    // The flows start and stop the update checker beside the program.
    if (!PackhallTest::RunInOwnFolder(PACKHALL_TEST_CHILD, {"KVPHupd"}))
        return;
    AccountFlows f;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    IPreferencesApplication* application = IPreferencesApplication::GetInstance();
    auto succeeded = [&] {
        const auto scripts = f.engine.Scripts(f.page);
        return !scripts.empty() && scripts.back() == "on_preferences_sync_success()";
    };
    auto store = [&](const char* login, const char* hdi) {
        preferences->TryLoadPreferences();
        preferences->SetLoginAndPassword(Str(login), CJXString());
        preferences->SetHelpDeskId(Str(hdi));
        preferences->SavePreferences();
    };

    // A machine with an earlier account: the new secure id has come but
    // the help-desk id and the login are still the old account's.
    store("", "HDI-OLD");
    // The new secure id is already stored while the help-desk id and login are still the old
    // account's.
    preferences->SetSHelpDeskId(Str("SHDI-OLD"));
    preferences->SavePreferences();
    application->SetStartWithAccountSetup(true);
    preferences_sync_ok("anna@example.com", "s3cret!");
    f.Started(1);

    // The first report finds no matching login, so the checker is started again.
    f.ReportBack();
    EXPECT_EQ(std::vector<std::string>{"KVPHupd -Silent -SyncCallback"}, f.Started(1));
    // With the login right but the help-desk id still HDI-OLD, the report again re-runs the
    // checker and gives no success; account setup is still needed.
    store("anna@example.com", "HDI-OLD"); // the login alone is not enough
    f.ReportBack();
    f.Started(1);
    EXPECT_FALSE(succeeded());
    EXPECT_TRUE(application->NeedStartWithAccountSetup());

    // With HDI-ANNA stored as well, the report sends on_preferences_sync_success() and clears the
    // account-setup flag.
    store("anna@example.com", "HDI-ANNA");
    f.ReportBack();
    EXPECT_TRUE(succeeded());
    EXPECT_FALSE(application->NeedStartWithAccountSetup());

    // A profile that never comes: five re-runs, then the success all the
    // same.
    preferences_sync_ok("anna@example.com", "s3cret!");
    f.Started(1);
    for (int i = 0; i < 5; ++i)
        f.ReportBack();
    EXPECT_EQ(5u, f.Started(5).size());
    f.engine.scripts.clear();
    f.ReportBack();
    EXPECT_TRUE(succeeded());
    EXPECT_TRUE(fs::is_empty(f.reports.Path()));
}

// An update checker that cannot be started never brings the new account's
// profile nor reports back: the dialog is told so at once, at the sign-in
// and at a later try, rather than left connecting for good.
TEST(AccountTest, AnUpdateCheckerThatCannotBeStartedEndsTheSignInWithWhy)
{
    if (!PackhallTest::RunInOwnFolder(PACKHALL_TEST_CHILD, {"KVPHupd"}))
        return;
    AccountFlows f;
    const fs::path checker = PathManager::GetUpdateChecketModulePath();
    const fs::path aside = checker.string() + ".aside";
    const std::string told =
        "on_preferences_sync_failed('The account was accepted, but the update checker could not be started.')";
    const auto lastScript = [&] {
        const auto scripts = f.engine.Scripts(f.page);
        return scripts.empty() ? std::string() : scripts.back();
    };

    // With the checker moved aside it cannot be started, and the page is told at once at sign-in.
    fs::rename(checker, aside);
    preferences_sync_ok("anna@example.com", "s3cret!");
    EXPECT_EQ(told, lastScript());
    fs::rename(aside, checker);

    // Started at the sign-in, gone when the profile is asked for again.
    f.engine.scripts.clear();
    preferences_sync_ok("anna@example.com", "s3cret!");
    EXPECT_EQ(std::vector<std::string>{"KVPHupd -Silent -SyncCallback"}, f.Started(1));
    EXPECT_EQ("", lastScript());
    // The checker started fine at sign-in but is gone when the report asks for a re-run, so the
    // page gets the same message then.
    fs::rename(checker, aside);
    f.ReportBack();
    EXPECT_EQ(told, lastScript());
    fs::rename(aside, checker);
    EXPECT_TRUE(fs::is_empty(f.reports.Path()));
}

TEST(AccountTest, WebSignInWritesAPrivateOneTimeNumberAndOpensTheSite)
{
    // The flows start and stop the update checker beside the program.
    if (!PackhallTest::RunInOwnFolder(PACKHALL_TEST_CHILD, {"KVPHupd"}))
        return;
    AccountFlows f;
    // An update checker that runs until it is stopped.
    PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
    const fs::path checker = PathManager::GetUpdateChecketModulePath();
    ASSERT_TRUE(RunApplication(checker, CJXString()));
    f.Started(1);

    // The recording opener replaces the desktop's, so the opened address is recorded. The exit
    // handler counts the exits asked for.
    RecordingOpener opener;
    IPHDesktopOpener::SetInstance(&opener);
    int exits = 0;
    SetExitApplicationHandler([&] { ++exits; });
    const fs::path p = PathManager::ProvideUserStateDirectory() / "P";
    std::vector<std::string> numbers;
    // Each sync_to_account writes file P with up to seven decimal digits and mode 0600. It opens
    // origin + "/ph/step1.php?p=" + that number and asks the program to exit once; two rounds give
    // two exits and two different numbers.
    for (int i = 0; i < 2; ++i) {
        sync_to_account();
        ASSERT_TRUE(fs::exists(p));
        numbers.push_back(PackhallTest::ReadFile(p));
        const std::string& number = numbers.back();
        ASSERT_FALSE(number.empty());
        EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << number;
        EXPECT_LE(number.size(), 7u);
        struct stat st {};
        ASSERT_EQ(0, ::stat(p.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        ASSERT_EQ(numbers.size(), opener.opened.size());
        EXPECT_EQ(f.server.Origin() + "/ph/step1.php?p=" + number, opener.opened.back());
    }
    SetExitApplicationHandler(nullptr);
    IPHDesktopOpener::SetInstance(nullptr);
    EXPECT_NE(numbers[0], numbers[1]) << "a new number each time";
    EXPECT_EQ(2, exits);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !IsApplicationAlreadyRunning(checker); }))
        << "the update checker is stopped";
}

TEST(KVPHAboutDataTest, JsonTextsAndHelpDeskIds)
{
    EXPECT_EQ("{\"a\":\"x\\/y \\\"q\\\" \\\\ \\n\\r\\b\\f\\u0009 \xC3\xA9 \\u0142 \\uD83D\\uDE00\",\"b\":\"\"}\n",
              KVPHCompactJson({{"a", CJXString(L"x/y \"q\" \\ \n\r\b\f\t \u00e9 \u0142 \U0001F600")}, {"b", CJXString()}}));
    // Any text gives JSON that a standard reader takes back unchanged.
    const CJXString mixed(L"\U0001F600 \u00e9 / \x01");
    // Whatever is escaped, a standard JSON reader must read the original text back.
    const auto parsed = nlohmann::json::parse(KVPHCompactJson({{"k", mixed}}));
    EXPECT_EQ(Utf8(mixed), parsed["k"].get<std::string>());

    struct Case {
        const wchar_t* id;
        const char* shown;
    } ids[] = {
        {L"", "000-000"},
        {L"123456789012345", "-"},
        {L"12345678901234567", "67-"},
        {L"123456789012345ABCDEFGH", "ABC-DEF"},
    };
    // The display drops the first 15 characters and shows up to three, a dash, then up to three
    // more. For example, 17 digits leave "67", shown "67-", and 15 leave "-". "ABCDEFGH" after 15
    // gives "ABC-DEF", dropping the H. An empty id shows "000-000".
    for (const Case& c : ids)
        EXPECT_EQ(c.shown, Utf8(KVPHHelpDeskIdDisplay(CJXString(c.id)))) << Utf8(CJXString(c.id));

    // "/opt/Kestrova Tollace/Packhall/bin" gives its folder two levels up with a trailing slash.
    // "/usr/lib/packhall" gives "//", the same value the about box shows as AppPath.
    EXPECT_EQ("/opt/Kestrova Tollace/", KVPHSuiteFolder("/opt/Kestrova Tollace/Packhall/bin"));
    EXPECT_EQ("//", KVPHSuiteFolder("/usr/lib/packhall"));
}

TEST(KVPHAboutDataTest, AboutBoxFromTheStore)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->SetFirstName(Str("Zoë"));
    preferences->SetLastName(Str("Ł/K"));
    preferences->SetHelpDeskId(Str("123456789012345ABCDEFGH"));
    preferences->SetSHelpDeskId(Str("SHDI"));
    preferences->SetLoginAndPassword(Str("zoe@example.com"), CJXString());
    preferences->SavePreferences();
    const fs::path statusFile = PathManager::ProvideUserStateDirectory() / "error";

    // Status "BA" is no failure, so Online is "true".
    PackhallTest::WriteFile(statusFile, "BA");
    std::string text = AboutInfoJson();
    EXPECT_NE(std::string::npos, text.find("\"userName\":\"Zo\xC3\xAB \\u0141\\/K\"")) << text;
    nlohmann::json about = nlohmann::json::parse(text);
    EXPECT_EQ("2.0.0.1275", about["Version"]);
    // The about box shows the help-desk id in display form; this id gives "ABC-DEF" as worked out
    // above.
    EXPECT_EQ("ABC-DEF", about["HDI"]);
    EXPECT_EQ("true", about["Online"]) << "any status but a failure counts as online";
    EXPECT_EQ("false", about["OfflineMode"]);
    EXPECT_EQ("true", about["Synchronized"]);
    EXPECT_EQ("zoe@example.com", about["Login"]);
    EXPECT_EQ("//", about["AppPath"]);
    const std::string system = about["System"];
    EXPECT_EQ("; ", system.substr(system.size() - 2));

    // This status counts as a failure, so Online turns "false". The offline check-up interval
    // makes OfflineMode "true", and with no name Synchronized is "false".
    PackhallTest::WriteFile(statusFile, std::string("N\0E", 3));
    preferences->SetFirstName(CJXString());
    preferences->SetLastName(CJXString());
    preferences->SetCheckupTimeInterval(IPreferencesManager::timeOfflineInterval);
    preferences->SavePreferences();
    about = nlohmann::json::parse(AboutInfoJson());
    EXPECT_EQ("false", about["Online"]);
    EXPECT_EQ("true", about["OfflineMode"]);
    EXPECT_EQ("", about["userName"]);
    EXPECT_EQ("false", about["Synchronized"]) << "no name, no account";
}

TEST(KVPHAboutDataTest, ProxyFormRoundTripKeepsThePasswordOffThePage)
{
    // The password lives in the secret store set up here, not in the preferences text.
    PackhallTest::ScopedFakeSecretStore keyring;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->SetAutomaticProxyDetectionEnabled(false);
    preferences->SetProxyType(CJXString(L"HTTP"));
    preferences->SetProxyHost(CJXString(L"proxy.example"));
    preferences->SetProxyPort(3128);
    preferences->UseProxyAuthorization(true);
    preferences->SetProxyUsername(CJXString(L"pu"));
    preferences->SetProxyPassword(CJXString(L"proxy-secret"));
    preferences->SavePreferences();

    // The form never carries the stored password, only kKVPHPasswordMask. A manual HTTP proxy
    // shows as "MANUAL", and numbers and truth values come as text.
    const std::string data = PreferencesDataJson();
    EXPECT_EQ(std::string::npos, data.find("proxy-secret"));
    nlohmann::json form = nlohmann::json::parse(data);
    EXPECT_EQ("MANUAL", form["useProxy"]);
    EXPECT_EQ("3128", form["proxyPort"]);
    EXPECT_EQ("true", form["useAuthorization"]);
    EXPECT_EQ(kKVPHPasswordMask, form["proxyPassword"]);

    // The mask sent back keeps the stored password; a port that is not a
    // number is stored as 0; a form without every member changes nothing.
    form["proxyHost"] = "other.example";
    form["proxyPort"] = "80x";
    // The mask sent back keeps the stored password. A port of "80x" is stored as 0.
    StorePreferencesDataJson(form.dump());
    preferences->TryLoadPreferences();
    EXPECT_EQ("proxy-secret", Utf8(preferences->GetProxyPassword()));
    EXPECT_EQ("other.example", Utf8(preferences->GetProxyHost()));
    EXPECT_EQ(0u, preferences->GetProxyPort());

    struct PortCase {
        const char* text;
        unsigned stored;
    } ports[] = {{" 8080 ", 8080}, {"-1", 0}, {"70000", 0}, {"", 0}};
    for (const PortCase& c : ports) {
        form["proxyPort"] = c.text;
        StorePreferencesDataJson(form.dump());
        preferences->TryLoadPreferences();
        EXPECT_EQ(c.stored, preferences->GetProxyPort()) << "\"" << c.text << "\"";
    }

    // A form without proxyLogin, or with useAuthorization "maybe", is dropped whole, as are text
    // that is not JSON and a JSON array. The host stays "other.example" after all four.
    for (const char* broken : {"proxyLogin", "useAuthorization"}) {
        nlohmann::json partial = form;
        partial["proxyHost"] = "ignored.example";
        if (std::string(broken) == "useAuthorization")
            partial[broken] = "maybe";
        else
            partial.erase(broken);
        StorePreferencesDataJson(partial.dump());
    }
    StorePreferencesDataJson("not json");
    StorePreferencesDataJson("[1,2]");
    preferences->TryLoadPreferences();
    EXPECT_EQ("other.example", Utf8(preferences->GetProxyHost()));

    // "AUTO" keeps the stored type; numbers and truth values may come as
    // JSON numbers and literals.
    form["useProxy"] = "AUTO";
    form["proxyType"] = "SOCKS5";
    form["proxyPort"] = 8080;
    form["useAuthorization"] = true;
    StorePreferencesDataJson(form.dump());
    preferences->TryLoadPreferences();
    EXPECT_EQ("HTTP", Utf8(preferences->GetProxyType()));
    EXPECT_EQ(8080u, preferences->GetProxyPort());
    EXPECT_EQ("AUTO", nlohmann::json::parse(PreferencesDataJson())["useProxy"]);

    // "NOPS" stores the type NONE and a new password replaces the old one.
    form = nlohmann::json::parse(PreferencesDataJson());
    // "NOPS" stores type NONE and reads back as "NOPS". A password other than the mask replaces
    // the stored one, and " 0 " reads as false.
    form["useProxy"] = "NOPS";
    form["proxyPassword"] = "new";
    form["useAuthorization"] = " 0 ";
    StorePreferencesDataJson(form.dump());
    preferences->TryLoadPreferences();
    EXPECT_EQ("NONE", Utf8(preferences->GetProxyType()));
    EXPECT_EQ("new", Utf8(preferences->GetProxyPassword()));
    EXPECT_FALSE(preferences->IsProxyUsingAuthorization());
    EXPECT_EQ("NOPS", nlohmann::json::parse(PreferencesDataJson())["useProxy"]);
}

// The status file is the user's own: another user's failed exchange, whose
// status file other users can see, never shows in this user's about box; a
// FIFO or a link at the user's own status file is neither waited on nor
// followed.
TEST(KVPHAboutDataTest, OnlyTheUsersOwnStatusIsShown)
{
    const auto online = [] { return nlohmann::json::parse(AboutInfoJson())["Online"].get<std::string>(); };
    const std::string bytesOfUE = std::string("U\0\0\0E\0\0\0", 8);
    const fs::path product = PathManager::ProvidePackhallDirectory();
    // Another user writes a failure status into the shared product folder. This user's about box
    // must not show it.
    PackhallTest::ShareFolder(product);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        PackhallTest::WriteFile(product / "error", bytesOfUE);
        return true;
    }));
    const std::string onlineText = online();
    const fs::path statusFile = PathManager::ProvideUserStateDirectory() / "error";
    // The same bytes in the user's own state folder do change Online, which shows that only this
    // file is read.
    PackhallTest::WriteFile(statusFile, bytesOfUE);
    const std::string offlineText = online();
    EXPECT_NE(onlineText, offlineText) << "another user's status was shown";
    fs::remove(statusFile);

    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "private", "private bytes");
    // A link at the status file is not followed. Online reads as with no status, and the file it
    // points to stays untouched.
    ASSERT_EQ(0, ::symlink(victim.file.c_str(), statusFile.c_str()));
    EXPECT_EQ(online(), onlineText);
    EXPECT_TRUE(PackhallTest::StillPlanted(PackhallTest::EPlanted::Link, statusFile, victim));
    fs::remove(statusFile);
    // A FIFO at the status file must not block the read, and it too counts as no status.
    ASSERT_EQ(0, ::mkfifo(statusFile.c_str(), 0600));
    std::string text;
    EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { text = online(); }, {statusFile}));
    EXPECT_EQ(text, onlineText);
    fs::remove(statusFile);
}
