#include "LayerProjects/PHUpdateChecker/UpdateCheckerLaunch.h"

#include "UpdateCheckerFixture.h"

#include "Jovix/JXLog.h"
#include "Model/PHErrorManager.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <fstream>

using namespace UpdateCheckerTest;
using Packhall::ELaunchResult_t;
using Packhall::PathManager;
using PackhallTest::ReadFile;

namespace {

const char kCatalogue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument>"
    "<Categories><category code=\"abc\" label=\"Flow\"/></Categories>"
    "<AreaList><AreaItem code=\"AREA_FLOW\" order=\"1\"><localizedValue locale=\"en-US\">Flow</localizedValue>"
    "</AreaItem></AreaList>"
    "<Downloads><DownloadItem code=\"abc\" version=\"1.0\" type=\"Solution\" area=\"AREA_FLOW\"><title>"
    "<localizedValue locale=\"en-US\">Flowchart shapes</localizedValue></title></DownloadItem></Downloads>"
    "</PackhallDocument>";
const char kNews[] = "<?xml version=\"1.0\"?><PackhallDocument><News><Message url=\"https://example.com\"/></News>"
                     "</PackhallDocument>";

using Launch = UpdateCheckerFixture;

// A document that anybody could hand the user: it would switch the checks
// off, empty Available and change the user's name.
const char kCraftedDocument[] =
    "<PackhallDocument><UserProfile><FirstName>Mallory</FirstName><checkupInterval>PNV</checkupInterval>"
    "</UserProfile><Downloads><DownloadItem code=\"offer\"/></Downloads><Commands><CleanAvailable/></Commands>"
    "<News><Message url=\"https://www.example.com/\"/></News></PackhallDocument>";

// A program folder of its own: the real update checker beside stand-ins for
// the window application and the menu-bar agent.
class Program : public UpdateCheckerFixture {
protected:
    void SetUp() override
    {
        UpdateCheckerFixture::SetUp();
        fs::create_directories(bin);
        checker = PackhallTest::CopyProgram(PACKHALL_UPDATE_CHECKER, bin, "KVPHupd");
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHwnd");
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHbln");
    }
    void TearDown() override
    {
        // Whichever copies of the three still run, the checker's starts too.
        PackhallTest::EndEveryCopy({checker, bin / "KVPHwnd", bin / "KVPHbln"});
        UpdateCheckerFixture::TearDown();
    }

    fs::path bin = dir / "bin";
    fs::path checker;
    PackhallTest::ScopedEnv secretBackend{"SECRET_BACKEND", "file"};
    PackhallTest::ScopedEnv secretFile{"SECRET_FILE_TEST_PATH", (dir / "keyring").string()};
    PackhallTest::ScopedEnv secretPassword{"SECRET_FILE_TEST_PASSWORD", "test"};
};

} // namespace

// Switches are found anywhere inside an argument, in letter case as given;
// "-Reindex" ends the start before later arguments are looked at.
TEST_F(Launch, SwitchesAreSubstringsAndReindexEndsTheStart)
{
    EXPECT_EQ(Packhall::ApplySwitchesAndRun({"-Reindex", "-SyncCallback"}), ELaunchResult_t::eEnd);
    EXPECT_TRUE(app.IsSilentMode());
    EXPECT_FALSE(app.IsSyncCallbackMode());
    EXPECT_FALSE(app.HasCheckTimer());
    EXPECT_TRUE(server.Server().Requests().empty());
}

TEST_F(Launch, LowerCaseSwitchIsNotASwitch)
{
    prefs->SetCheckupTimeInterval(Packhall::IPreferencesManager::timeOfflineInterval);
    prefs->SavePreferences();
    EXPECT_EQ(Packhall::ApplySwitchesAndRun({"-silent"}), ELaunchResult_t::eStay);
    EXPECT_FALSE(app.IsSilentMode());
    EXPECT_EQ(app.GetMessageBoxCounter(), 0);
    // Not silent: the window application was started.
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
}

TEST_F(Launch, OneArgumentSetsBothFlags)
{
    app.SetAnotherCopyRunning(true);
    EXPECT_EQ(Packhall::ApplySwitchesAndRun({"--SilentMode -SyncCallback"}), ELaunchResult_t::eEnd);
    EXPECT_TRUE(app.IsSilentMode());
    EXPECT_TRUE(app.IsSyncCallbackMode());
}

// A link of the program's schemes in another letter case starts nothing:
// no switch is taken from it, no launch sequence runs, and neither it nor any
// other argument that is not a switch reaches the log with its token.
TEST_F(Launch, LinksInAnotherLetterCaseStartNothingAndAreNotLogged)
{
    std::vector<std::string> log;
    JXLogSetSink([&log](EJXLogLevel, const std::string& text) { log.push_back(text); });
    bool exitRequested = false;
    for (const char* link : {"KESTROVAPH:ph_activate;https://account.example/done?s=SECRET-TOKEN-1 -Silent",
                             "Kestrovaph:ph_browse;KVPH_NEWS?s=SECRET-TOKEN-1", "PHLAUNCH:///bin/sh?SECRET-TOKEN-1",
                             "kestrovaph:ph_open;%ZZ?s=SECRET-TOKEN-1"})
        EXPECT_EQ(Packhall::StartUpdateChecker({link}, exitRequested), ELaunchResult_t::eEnd) << link;
    EXPECT_FALSE(app.HasCheckTimer());
    EXPECT_FALSE(app.IsSilentMode());
    EXPECT_TRUE(server.Server().Requests().empty());
    EXPECT_TRUE(Started(0).empty());

    app.SetAnotherCopyRunning(true);
    EXPECT_EQ(Packhall::ApplySwitchesAndRun({"-Silent", "https://account.example/done?s=SECRET-TOKEN-2"}),
              ELaunchResult_t::eEnd);
    JXLogSetSink(nullptr);
    std::string all;
    for (const std::string& line : log)
        all += line + "\n";
    EXPECT_EQ(all.find("SECRET-TOKEN"), std::string::npos) << all;
    EXPECT_NE(all.find("argument -Silent"), std::string::npos) << all;
}

// A document handed over by the desktop is applied and followed by one
// check; another kind of file starts no check.
TEST_F(Launch, OpenedDocumentsAreAppliedAndChecked)
{
    app.SetAnotherCopyRunning(true);
    const fs::path other = dir / "other.xml";
    PackhallTest::WriteFile(other, "<Other/>");
    bool exitRequested = false;
    EXPECT_EQ(Packhall::StartUpdateChecker({other.string()}, exitRequested), ELaunchResult_t::eEnd);
    EXPECT_TRUE(server.Server().Requests().empty());

    const fs::path document = dir / "doc.phdx";
    PackhallTest::WriteFile(document, "<PackhallDocument><Downloads><DownloadItem code=\"opened\"/></Downloads>"
                                      "</PackhallDocument>");
    EXPECT_EQ(Packhall::StartUpdateChecker({document.string()}, exitRequested), ELaunchResult_t::eEnd);
    EXPECT_TRUE(fs::exists(PathManager::ProvideAvailableDirectory() / "opened.phdx"));
    EXPECT_FALSE(server.RequestsTo("/2013/log.php").empty());
}

// The real program on a temporary root against the loopback server: the
// launch check fills Available, the areas, categories and news, the
// catalogue's arrival starts the index rebuild, and the agent stays.
TEST_F(Program, LaunchCheckFillsTheCatalogue)
{
    server.SetCatalogue(kCatalogue, "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    server.SetProfile("<PackhallDocument><UserProfile><FirstName>Anna</FirstName></UserProfile></PackhallDocument>",
                      "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    server.SetNews(kNews);
    ASSERT_TRUE(Packhall::RunApplication(checker, CJXString()));

    const fs::path content(Utf8(prefs->GetGallerinePath()));
    const fs::path available = PathManager::ProvideAvailableDirectory() / "abc.phdx";
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        return fs::exists(available) && fs::exists(PathManager::GetNewsListPath())
            && fs::exists(content / "AREA_FLOW" / "~Index.scdx") && fs::exists(PathManager::GetCategoryListPath());
    }));
    EXPECT_NE(ReadFile(available).find("Flowchart shapes"), std::string::npos);
    EXPECT_NE(ReadFile(PathManager::GetAreaListFilePath()).find("AREA_FLOW"), std::string::npos);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !server.RequestsTo("/helpdeskcheck.php").empty(); }));
    EXPECT_TRUE(Packhall::IsApplicationAlreadyRunning(checker));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        return fs::exists(fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "KVPHAutostart.desktop");
    }));

    // The second copy started with "-Reindex -Silent" wrote the index with
    // the catalogue's titles.
    const fs::path index = PathManager::ProvidePreferencesDirectory() / "index.txt";
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        const std::string text = ReadFile(index);
        return text.find("flowchart\nabc\n") != std::string::npos && text.find("shapes\nabc\n") != std::string::npos;
    })) << ReadFile(index);
}

// "-Reindex -Silent" sends no request and tells a running window application
// to reload the index; a link copy while the agent runs ends after the link.
// Shared folders that cannot be made end no program: the checker logs what
// it could not write, says so through the status file (a reply that could
// not be written here, not a failed connection), and goes on.
TEST_F(Program, SharedFoldersThatCannotBeMadeEndNoProgram)
{
    // Catalogue folders that are files: the catalogue cannot be written.
    server.SetCatalogue(kCatalogue, "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    const fs::path product = PathManager::ProvidePackhallDirectory();
    for (const char* name : {"Available", "Preselected"}) {
        fs::remove_all(product / name);
        PackhallTest::WriteFile(product / name, "in the way");
    }
    ASSERT_TRUE(Packhall::RunApplication(checker, Str("-Silent")));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return StatusFile() == "WE"; })) << StatusFile();
    EXPECT_TRUE(Packhall::IsApplicationAlreadyRunning(checker));
    PackhallTest::EndEveryCopy(checker);

    // No product folder at all: a file where the maker folder belongs.
    const fs::path maker = product.parent_path();
    fs::remove_all(maker);
    PackhallTest::WriteFile(maker, "in the way");
    int status = -1;
    const pid_t pid = Packhall::Linux::SpawnProgram(checker, {"-Reindex", "-Silent"}, false);
    EXPECT_TRUE(Packhall::Linux::WaitForChild(pid, &status));
    EXPECT_EQ(status, 0);
    fs::remove(maker);
}

TEST_F(Program, ReindexTellsOnlyARunningWindow)
{
    ASSERT_TRUE(Packhall::RunApplicationSync(checker, Str("-Reindex -Silent")));
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(Packhall::RunApplication(bin / "KVPHwnd", CJXString()));
        ASSERT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    }
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return Packhall::IsApplicationAlreadyRunning(bin / "KVPHwnd"); }));
    ASSERT_TRUE(Packhall::RunApplicationSync(checker, Str("-Reindex -Silent")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_RELOADINDEX"});
    EXPECT_TRUE(server.Server().Requests().empty());

    ASSERT_TRUE(Packhall::RunApplicationSync(checker, Str("kestrovaph:ph_browse;KVPH_ABOUT")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_ABOUT"});
    EXPECT_TRUE(server.Server().Requests().empty());
}

// A document opened with the program while no window application runs: its
// user-interface mode reaches a fresh window application as "-" and the mode,
// and the document's items land in Available.
TEST_F(Program, OpenedDocumentStartsTheWindowWithItsMode)
{
    const fs::path document = dir / "offer.phdx";
    PackhallTest::WriteFile(document, "<PackhallDocument><Downloads><DownloadItem code=\"offer\"/></Downloads>"
                                      "<UserInterface mode=\"Full\"/></PackhallDocument>");
    ASSERT_TRUE(Packhall::RunApplication(checker, Str(document.string())));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        for (const auto& [pid, report] : PackhallTest::ReadChildReports(reports))
            if (report.find("exe=KVPHwnd\nargc=1\narg=-Full\n") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_TRUE(fs::exists(PathManager::ProvideAvailableDirectory() / "offer.phdx"));
}

// A catalogue server that trickles its catalogue just fast enough never to
// count as stalled: the launch check ends by the exchange time limit (three
// seconds here, from the settings), the status file says the server was too
// slow, and the agent goes on with its launch; a link opened meanwhile is
// handled at once.
TEST_F(Program, ATricklingServerHoldsTheLaunchCheckOnlyForItsTimeLimit)
{
    std::ofstream(settings.string(), std::ios::app) << "exchange-time-limit = 3\n";
    server.SetCatalogue(kCatalogue, "2026-03-01 08:00:00", "2026-03-01 08:00:00");
    server.SetNews(kNews);
    PackhallTest::LoopbackReply trickle;
    trickle.body = std::string(kCatalogue) + std::string(20000, ' ');
    trickle.chunkSize = 20;
    trickle.chunkDelay = std::chrono::milliseconds(1000);
    server.Script("/files/catalogue.xml", trickle);

    ASSERT_TRUE(Packhall::RunApplication(checker, CJXString()));
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHbln", "KVPHwnd"}));
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return RequestsTo("/files/catalogue.xml") == 1; }));
    ASSERT_TRUE(Packhall::RunApplicationSync(checker, Str("kestrovaph:ph_browse;KVPH_ABOUT")));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_ABOUT"});

    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return StatusFile() == Packhall::kStatusCodeTooSlow; }))
        << StatusFile();
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        return fs::exists(fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "KVPHAutostart.desktop");
    }));
    EXPECT_TRUE(Packhall::IsApplicationAlreadyRunning(checker));
    EXPECT_FALSE(fs::exists(PathManager::ProvideAvailableDirectory() / "abc.phdx"));
}

// A server that sends the headers and part of every reply, then nothing: the
// check ends with the first exchange that runs out of time (two seconds
// here, from the settings). The server is asked nothing more in that check,
// error reports included, so the check takes one exchange's time limit, not
// one for every request; the user is told that the server was too slow, the
// status says so, and the waiting window learns that the check ended.
TEST_F(Program, AServerThatFallsSilentMidReplyHoldsTheCheckForOneExchangeOnly)
{
    std::ofstream(settings.string(), std::ios::app) << "exchange-time-limit = 2\n";
    PackhallTest::LoopbackReply silent;
    silent.body = std::string(5000, ' ');
    silent.stallAfter = 100;
    for (const char* page : {"/2013/log.php", "/2013/logerror.php", "/2013/getinfo.php", "/2013/getnews.php"})
        server.Script(page, silent, 20);
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(Packhall::RunApplication(bin / "KVPHwnd", CJXString()));
        ASSERT_EQ(Started(1), std::vector<std::string>{"KVPHwnd"});
    }
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return Packhall::IsApplicationAlreadyRunning(bin / "KVPHwnd"); }));

    ASSERT_TRUE(Packhall::RunApplication(checker, CJXString()));
    const auto told = [&] {
        for (const auto& [pid, report] : PackhallTest::ReadChildReports(reports))
            if (report.find("exe=KVPHwnd\nargc=1\narg=KVPH_CHECKED=UE\n") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(PackhallTest::WaitUntil(told, std::chrono::seconds(60)));
    EXPECT_EQ(StatusFile(), Packhall::kStatusCodeTooSlow);
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts[0].rfind("Server too slow|The server " + server.Origin().substr(8) + " took too long", 0), 0u)
        << alerts[0];
    EXPECT_EQ(RequestsTo("/2013/log.php"), 1u);
    EXPECT_EQ(RequestsTo("/2013/logerror.php"), 0u);
}

// The log reaches standard error under the program's name and never carries
// a link's query, even with every detail shown.
TEST_F(Program, TheLogNamesTheProgramAndLeavesOutALinksQuery)
{
    PackhallTest::ScopedEnv details("G_MESSAGES_DEBUG", "KVPHupd");
    const PackhallTest::SChildRun run =
        PackhallTest::RunCapturingStderr(checker, {"https://shop.example/cart?token=S3CR3T", "-Reindex", "-Silent"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.stderrText.find("KVPHupd"), std::string::npos) << run.stderrText;
    EXPECT_NE(run.stderrText.find("an argument that is not a switch"), std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("S3CR3T"), std::string::npos) << run.stderrText;
}

// Settings that name no catalogue server: the user is told why in an alert
// that names the settings file, once, not at every check; a silent run (the
// login item's) only logs it.
TEST_F(Launch, MissingServerSettingsAreExplainedOnce)
{
    const fs::path missing = dir / "missing.conf";
    PackhallTest::ScopedEnv noServer(Packhall::PHServerSettings::kSettingsVariable, missing.string());
    std::vector<std::string> logged;
    JXLogSetSink([&](EJXLogLevel, const std::string& text) { logged.push_back(text); });
    Packhall::ApplySwitchesAndRun({"-Silent"});
    Packhall::ApplySwitchesAndRun({"-Silent"});
    EXPECT_TRUE(Alerts().empty()) << ::testing::PrintToString(Alerts());
    JXLogSetSink(nullptr);
    EXPECT_EQ(1, std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
                  return line.find("The settings file " + missing.string()) == 0;
              })) << ::testing::PrintToString(logged);
}

TEST_F(Launch, MissingServerSettingsAreShownToTheUserOnce)
{
    const fs::path missing = dir / "missing.conf";
    PackhallTest::ScopedEnv noServer(Packhall::PHServerSettings::kSettingsVariable, missing.string());
    prefs->SetSHelpDeskId(Str(""));
    prefs->SavePreferences();
    Packhall::ApplySwitchesAndRun({});
    Packhall::ApplySwitchesAndRun({});
    const std::vector<std::string> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
    EXPECT_EQ(alerts[0].rfind("Kestrova Packhall is not set up|The settings file " + missing.string()
                                  + " (named by PACKHALL_SERVER_SETTINGS) does not exist", 0),
              0u)
        << alerts[0];
}

// The desktop starts the program for a link in another letter case: the
// program ends at once, starting nothing and asking the server nothing.
TEST_F(Program, LinkInAnotherLetterCaseEndsTheProgramAtOnce)
{
    const pid_t pid = Packhall::Linux::SpawnProgram(checker, {"Kestrovaph:ph_browse;KVPH_NEWS"}, true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(pid); }));
    EXPECT_TRUE(Started(0).empty());
    EXPECT_TRUE(server.Server().Requests().empty());
}

// A catalogue document the user opens with the program adds its items, but
// changes no preference and runs none of the server commands it holds.
TEST_F(Program, DocumentOpenedByTheUserChangesNoPreferenceAndRunsNoCommand)
{
    prefs->SetCheckupTimeInterval(Packhall::IPreferencesManager::timeDayInterval);
    prefs->SetFirstName(Str("Anna"));
    prefs->SavePreferences();
    const fs::path available = PathManager::ProvideAvailableDirectory();
    PackhallTest::WriteFile(available / "kept.phdx", "<PackhallDocument/>");
    const fs::path document = fs::path(getenv("HOME")) / "crafted.phdx";
    PackhallTest::WriteFile(document, kCraftedDocument);

    ASSERT_TRUE(Packhall::RunApplication(checker, Str(document.string())));
    // The news section is applied last.
    ASSERT_TRUE(PackhallTest::WaitUntil([] { return fs::exists(PathManager::GetNewsListPath()); }));
    EXPECT_TRUE(fs::exists(available / "offer.phdx"));
    EXPECT_TRUE(fs::exists(available / "kept.phdx"));
    ASSERT_TRUE(prefs->TryLoadPreferences());
    EXPECT_EQ(prefs->GetCheckupTimeInterval(), Packhall::IPreferencesManager::timeDayInterval);
    EXPECT_EQ(Utf8(prefs->GetFirstName()), "Anna");
}
