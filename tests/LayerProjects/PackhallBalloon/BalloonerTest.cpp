#include "LayerProjects/PackhallBalloon/BaloonerApplication.h"
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"
#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

#include "Jovix/JXLog.h"
#include "Model/InstalledManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "View/Common/StatusManager.h"
#include "support/CatalogueFiles.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include "RecordingDelegate.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/stat.h>

using namespace Packhall;
using PackhallTest::RecordingDelegate;
namespace fs = boost::filesystem;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// What the desktop would have shown: the status item's states and the
// posted notifications.
struct Desktop {
    struct Item {
        std::string tooltip;
        BalloonMenu_t menu;
    };
    struct Notice {
        std::string title, body, url;
        bool opens; // offers an action; `url` is what it opens
    };
    std::vector<Item> items;
    std::vector<Notice> notices;
    bool hasNotificationService = true;
    IBalloonerBackend::MenuHandler onMenu;
    IBalloonerBackend::ActivationHandler onActivated;
};

class RecordingBackend : public IBalloonerBackend {
public:
    explicit RecordingBackend(Desktop& desktop) : m_desktop(desktop) {}
    void SetHandlers(MenuHandler onMenu, ActivationHandler onActivated) override
    {
        m_desktop.onMenu = std::move(onMenu);
        m_desktop.onActivated = std::move(onActivated);
    }
    void ShowStatusItem(const CJXString& tooltip, const BalloonMenu_t& menu) override
    {
        m_desktop.items.push_back({JXUtf8(tooltip), menu});
    }
    void SetTooltip(const CJXString& tooltip) override
    {
        if (!m_desktop.items.empty())
            m_desktop.items.back().tooltip = JXUtf8(tooltip);
    }
    bool PostNotification(const CJXString& title, const CJXString& body,
                          const std::optional<CJXString>& url) override
    {
        if (!m_desktop.hasNotificationService)
            return false;
        m_desktop.notices.push_back({JXUtf8(title), JXUtf8(body), url ? JXUtf8(*url) : std::string(), url.has_value()});
        return true;
    }

private:
    Desktop& m_desktop;
};

} // namespace

TEST(BalloonerControlTest, MenuFollowsTheDownloadStateAndDispatches)
{
    Desktop desktop;
    CBalloonerControl control(std::make_unique<RecordingBackend>(desktop));
    RecordingDelegate delegate;
    control.SetDelegate(&delegate);

    struct Case {
        bool downloading, paused;
        const char* title;
        bool enabled;
        const char* call; // what choosing the pause item does
    } cases[] = {
        {false, false, "Pause downloading", false, nullptr},
        {true, false, "Pause download", true, "pause"},
        {false, true, "Resume download", true, "resume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        delegate.downloading = c.downloading;
        delegate.paused = c.paused;
        delegate.calls.clear();
        control.ShowIcon();
        const BalloonMenu_t& menu = desktop.items.back().menu;
        ASSERT_EQ(8u, menu.size());
        const char* titles[] = {"Open Packhall", "Preferences...", c.title, "News", "Help", "My Account",
                                "Remove Notification", "Quit"};
        for (size_t i = 0; i < menu.size(); ++i) {
            EXPECT_EQ(titles[i], JXUtf8(menu[i].title));
            EXPECT_EQ(i == 2 ? c.enabled : true, menu[i].enabled);
        }
        desktop.onMenu(EBalloonAction_t::Pause);
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, delegate.calls);
    }

    delegate.calls.clear();
    for (EBalloonAction_t action : {EBalloonAction_t::Open, EBalloonAction_t::Preferences, EBalloonAction_t::News,
                                    EBalloonAction_t::Help, EBalloonAction_t::Account, EBalloonAction_t::Quit})
        desktop.onMenu(action);
    desktop.onActivated(CJXString(L"kestrovaph:ph_browse;KVPH_NEWS"));
    EXPECT_EQ((std::vector<std::string>{"click ", "preferences", "news", "help", "account", "quit",
                                        "click kestrovaph:ph_browse;KVPH_NEWS"}),
              delegate.calls);

    // "Remove Notification" ends this agent only, through its exit handler.
    int exits = 0;
    SetExitApplicationHandler([&] { ++exits; });
    desktop.onMenu(EBalloonAction_t::RemoveNotification);
    SetExitApplicationHandler(nullptr);
    EXPECT_EQ(1, exits);
    EXPECT_EQ(7u, delegate.calls.size());

    // Without a delegate the items do nothing.
    control.SetDelegate(nullptr);
    desktop.onMenu(EBalloonAction_t::Quit);
    desktop.onActivated(CJXString());
    EXPECT_EQ(7u, delegate.calls.size());
}

TEST(BalloonerControlTest, TooltipBeforeTheItemAndNoticesWithoutAService)
{
    Desktop desktop;
    CBalloonerControl control(std::make_unique<RecordingBackend>(desktop));
    RecordingDelegate delegate;
    control.SetDelegate(&delegate);
    control.SetTooltTipText(CJXString(L"Kestrova Packhall\nDownloading A..."));
    EXPECT_TRUE(desktop.items.empty());
    control.ShowIcon();
    ASSERT_EQ(1u, desktop.items.size());
    EXPECT_EQ("Kestrova Packhall\nDownloading A...", desktop.items[0].tooltip);

    control.SetBalloonTitle(CJXString(L"T"));
    control.SetBalloonDescription(CJXString(L"<b>D</b>"));
    control.SetBalloonUrl(CJXString());
    EXPECT_TRUE(control.ShowBalloon());
    ASSERT_EQ(1u, desktop.notices.size());
    EXPECT_EQ("<b>D</b>", desktop.notices[0].body);
    EXPECT_EQ("", desktop.notices[0].url);
    EXPECT_TRUE(desktop.notices[0].opens);
    // A notice whose address was cleared offers nothing to open.
    control.ClearBalloonUrl();
    EXPECT_TRUE(control.ShowBalloon());
    ASSERT_EQ(2u, desktop.notices.size());
    EXPECT_FALSE(desktop.notices[1].opens);

    // Where no notification service answers, nothing is posted (and the
    // control says so) but the delegate still hears that the notice is done,
    // so its queue drains.
    desktop.hasNotificationService = false;
    EXPECT_FALSE(control.ShowBalloon());
    EXPECT_EQ(2u, desktop.notices.size());
    EXPECT_EQ((std::vector<std::string>{"close", "close", "close"}), delegate.calls);
}

TEST(BaloonerApplicationTest, SummaryPieces)
{
    struct Case {
        unsigned solutions, products, notInstalled;
        const char* text;
    } cases[] = {
        {1, 0, 0, "1 solution is ready to update\n"},
        {2, 0, 5, "2 solutions are ready to update\n5 solutions are ready to install"},
        {0, 1, 1, "1 product is ready to update\n1 solution is ready to install"},
        {3, 2, 0, "3 solutions are ready to update\n2 products are ready to update\n"},
        {0, 0, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, JXUtf8(CBaloonerApplication::SummaryText(c.solutions, c.products, c.notInstalled)));
}

namespace {

// The agent over a catalogue in the temporary product folder, with the
// sibling programs played by stand-ins that report their starts.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PackhallTest::EndSiblingStandIns();
        reports = std::make_unique<PackhallTest::TempDir>();
        reportEnv = std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_CHILD_REPORT_DIR", reports->Str());
        stayEnv = std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_CHILD_STAY", "1");
        control = std::make_unique<CBalloonerControl>(std::make_unique<RecordingBackend>(desktop));
        news = NewsQueue();
        app = std::make_unique<CBaloonerApplication>(*control, [this] { return news.get(); }, [this] { return now; });
    }

    // The news queue as a start of the agent makes it.
    static std::unique_ptr<CPHNewsManager> NewsQueue()
    {
        return std::make_unique<CPHNewsManager>(
            PathManager::ProvideUserNewsDirectory(), PathManager::ProvideUserNoticesDirectory(),
            PathManager::InFolder(PathManager::ProvideUserStateDirectory(), "NewsShown"));
    }

    void TearDown() override
    {
        app.reset();
        PackhallTest::EndSiblingStandIns();
    }

    void Catalogue(const std::vector<PackhallTest::CatalogueItem>& available,
                   const std::vector<PackhallTest::CatalogueItem>& installed)
    {
        for (const auto& item : available)
            PackhallTest::WriteDescriptor(PathManager::ProvideAvailableDirectory() / (item.code + ".phdx"), {item});
        for (const auto& item : installed)
            PackhallTest::WriteDescriptor(PathManager::ProvideCurrUserInstalledDirectory() / (item.code + ".phdx"),
                                          {item});
        IInstalledManager::GetInstance()->TryLoadFromDisk();
    }

    void GateAt(const ptime& time)
    {
        IPreferencesManager* preferences = IPreferencesManager::GetInstance();
        preferences->SetCheckupTimeInterval(IPreferencesManager::timeWeekInterval);
        preferences->SetLastUpdateBalloonTime(time);
        preferences->SavePreferences();
    }

    std::vector<std::string> UpdateNotices() const
    {
        std::vector<std::string> out;
        for (const auto& notice : desktop.notices)
            if (notice.title == "Kestrova updates are available")
                out.push_back(notice.url);
        return out;
    }

    ptime now = time_from_string("2026-12-14 12:00:00");
    Desktop desktop;
    std::unique_ptr<PackhallTest::TempDir> reports;
    std::unique_ptr<PackhallTest::ScopedEnv> reportEnv, stayEnv;
    std::unique_ptr<CBalloonerControl> control;
    std::unique_ptr<CPHNewsManager> news;
    std::unique_ptr<CBaloonerApplication> app;
};

} // namespace

TEST_F(AgentTest, StartStartsTheDownloaderAndShowsTheSummaryWithOneUpdateNoticePerInterval)
{
    using PackhallTest::CatalogueItem;
    Catalogue({CatalogueItem("s1", "2.0"), CatalogueItem("s2", "2.0"), CatalogueItem("s3", "1.0"),
               CatalogueItem("p1", "5.0", "Product")},
              {CatalogueItem("s1", "1.0"), CatalogueItem("s2", "1.0"), CatalogueItem("p1", "4.0", "Product")});
    GateAt(now - hours(1));

    ASSERT_TRUE(app->Run());
    EXPECT_EQ(std::vector<std::string>{"KVPHdwnld"}, PackhallTest::TakeStartedPrograms(reports->Path(), 1));
    ASSERT_FALSE(desktop.items.empty());
    EXPECT_EQ("Kestrova Packhall\n2 solutions are ready to update\n1 product is ready to update\n"
              "1 solution is ready to install",
              desktop.items.back().tooltip);
    EXPECT_EQ(std::vector<std::string>{"kestrovaph:ph_browse;KVPH_AVAILABLE"}, UpdateNotices());
    ASSERT_TRUE(IPreferencesManager::GetInstance()->TryLoadPreferences());
    EXPECT_EQ(now + hours(168), IPreferencesManager::GetInstance()->GetLastUpdateBalloonTime());

    // More refreshes within the week queue no further notice; the first one
    // after it does.
    IStatusManager::CProcessStatusChangedNotification changed(CJXString(), false);
    now += hours(100);
    EXPECT_TRUE(app->OnNotify(nullptr, &changed));
    EXPECT_EQ(1u, UpdateNotices().size());
    now += hours(68);
    app->OnNotify(nullptr, &changed);
    EXPECT_EQ(2u, UpdateNotices().size());

    CJXNotification other;
    EXPECT_FALSE(app->OnNotify(nullptr, &other));
    EXPECT_FALSE(app->OnNotify(nullptr, nullptr));
}

TEST_F(AgentTest, QueuedMessagesAreDeliveredOldestFirstWithOrWithoutANotificationService)
{
    GateAt(now + hours(1));
    news->AddMessage(CJXString(L"kestrovaph:ph_browse;KVPH_NEWS"), CJXString(L"A"), CJXString(L"a"),
                     IPHNewsMessage::DescriptionText);
    news->AddMessage(CJXString(), CJXString(L"B"), CJXString(L"<p>b</p>"), IPHNewsMessage::DescriptionXhtml);
    ASSERT_TRUE(app->Run());
    ASSERT_EQ(2u, desktop.notices.size());
    EXPECT_EQ("A", desktop.notices[0].title);
    EXPECT_EQ("kestrovaph:ph_browse;KVPH_NEWS", desktop.notices[0].url);
    EXPECT_EQ("<p>b</p>", desktop.notices[1].body);
    EXPECT_TRUE(news->empty());

    desktop.hasNotificationService = false;
    news->AddMessage(CJXString(), CJXString(L"C"), CJXString(), IPHNewsMessage::DescriptionNone);
    IPHNewsManager::CPHNewsUpdateNotification arrived;
    EXPECT_TRUE(app->OnNotify(nullptr, &arrived));
    EXPECT_TRUE(news->empty());
    EXPECT_EQ(2u, desktop.notices.size());
}

// However many messages wait, each is delivered in turn without the stack
// growing with their number.
TEST_F(AgentTest, AHundredThousandQueuedMessagesAreDeliveredOneAfterAnother)
{
    GateAt(now + hours(1));
    for (int i = 0; i < 100000; ++i)
        news->AddMessage(CJXString(), CJXString(L"M"), CJXString(), IPHNewsMessage::DescriptionNone);
    ASSERT_TRUE(app->Run());
    EXPECT_EQ(100000u, desktop.notices.size());
    EXPECT_TRUE(news->empty());
}

TEST_F(AgentTest, PauseEndsTheDownloaderBeforeItsDescriptorsGo)
{
    const fs::path downloads = PathManager::ProvideDownloadsDirectory();
    PackhallTest::WriteFile(downloads / "~item.phdx", "x");
    PackhallTest::WriteFile(downloads / "item.zip", "x");

    // No downloader running: nothing is removed.
    app->OnPause();
    EXPECT_TRUE(fs::exists(downloads / "~item.phdx"));

    ASSERT_TRUE(RunApplication(PathManager::GetDownloaderModulePath(), CJXString()));
    PackhallTest::TakeStartedPrograms(reports->Path(), 1);
    const int pid = GetPIDByProcessName(PathManager::GetDownloaderModulePath());
    ASSERT_GT(pid, 0);
    app->OnPause();
    EXPECT_FALSE(PackhallTest::IsProcessAlive(pid));
    EXPECT_FALSE(fs::exists(downloads / "~item.phdx"));
    EXPECT_TRUE(fs::exists(downloads / "item.zip"));

    app->OnResume();
    EXPECT_EQ(std::vector<std::string>{"KVPHdwnld"}, PackhallTest::TakeStartedPrograms(reports->Path(), 1));
}

// Pausing removes the user's "~" descriptors of the shared Downloaded folder
// and nothing else: a link planted in place of that folder is not followed.
TEST_F(AgentTest, PauseNeverFollowsALinkInPlaceOfTheDownloadedFolder)
{
    PackhallTest::TempDir home;
    PackhallTest::WriteFile(home / "~notes.phdx", "the user's own file");
    const fs::path downloads = PathManager::ProvideDownloadsDirectory();
    PackhallTest::ShareFolder(downloads.parent_path());
    fs::remove_all(downloads);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] { return ::symlink(home.Path().c_str(), downloads.c_str()) == 0; }));
    ASSERT_TRUE(RunApplication(PathManager::GetDownloaderModulePath(), CJXString()));
    PackhallTest::TakeStartedPrograms(reports->Path(), 1);
    app->OnPause();
    EXPECT_FALSE(IsApplicationAlreadyRunning(PathManager::GetDownloaderModulePath()));
    EXPECT_EQ(PackhallTest::ReadFile(home / "~notes.phdx"), "the user's own file");
}

// A second copy of the real agent (as a notice starts one while the agent
// runs) starts nothing, so that the notice of a failure never sends the item
// round the downloader and the installer again at once.
TEST_F(AgentTest, ASecondCopyStartsNothing)
{
    PackhallTest::TempDir bin;
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, bin.Path(), "KVPHbln");
    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin.Path(), "KVPHdwnld");
    // This test stands for the copy that runs: it holds the agent's
    // single-instance lock.
    ASSERT_EQ(Linux::ELockResult_t::Acquired, Linux::TakeSingleInstanceLock(agent));
    const PackhallTest::SChildRun second = PackhallTest::RunCapturingStderr(agent, {});
    EXPECT_EQ(0, second.status) << second.stderrText;
    EXPECT_FALSE(IsApplicationAlreadyRunning(downloader));
    EXPECT_TRUE(PackhallTest::ReadChildReports(reports->Path()).empty());
    PackhallTest::EndEveryCopy(downloader);
}

TEST_F(AgentTest, QuitEndsTheOtherProgramsThenTheAgent)
{
    std::vector<fs::path> others = {PathManager::GetDownloaderModulePath(), PathManager::GetUserInterfaceModulePath(),
                                    PathManager::GetUpdateChecketModulePath(), PathManager::GetInstallerModulePath()};
    for (const fs::path& program : others)
        ASSERT_TRUE(RunApplication(program, CJXString()));
    PackhallTest::TakeStartedPrograms(reports->Path(), others.size());

    // When the agent's own end comes, the others are gone already.
    std::vector<int> stillRunning;
    SetExitApplicationHandler([&] {
        for (const fs::path& program : others)
            stillRunning.push_back(GetPIDByProcessName(program));
    });
    app->OnExitPH();
    SetExitApplicationHandler(nullptr);
    EXPECT_EQ(std::vector<int>(others.size(), -1), stillRunning);

    // With nothing running, Quit still ends the agent.
    int exits = 0;
    SetExitApplicationHandler([&] { ++exits; });
    app->OnExitPH();
    SetExitApplicationHandler(nullptr);
    EXPECT_EQ(1, exits);
}

namespace {

// Records what would have gone to the desktop.
struct RecordingOpener : IPHDesktopOpener {
    fs::path GetDefaultApplication(const fs::path&) override { return {}; }
    bool OpenInApplication(const fs::path&, const fs::path& document) override
    {
        opened.push_back(document.string());
        return true;
    }
    bool OpenWithDesktop(const std::string& target) override
    {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace

// Addresses in news and notices come from server replies: a notice offers
// to open (and a click opens) only the catalogue's configured sites and the
// program links the agent accepts; any other address is not offered, the
// message is shown without it, and that is logged once.
TEST_F(AgentTest, NoticesOfferAndOpenOnlyTheCataloguesSitesAndLinksTheAgentAccepts)
{
    PackhallTest::TempDir settingsDir;
    const fs::path settings = settingsDir / "server.conf";
    PackhallTest::WriteFile(settings, "catalogue-origin = https://catalogue.example.test:8443\n"
                                      "website-origin = https://www.example.test\n");
    ::chmod(settings.c_str(), 0644);
    PackhallTest::ScopedEnv settingsEnv(PHServerSettings::kSettingsVariable, settings.string());
    const fs::path home(getenv("HOME"));
    const fs::path entry = home / ".local/share/applications/run.desktop";
    fs::create_directories(entry.parent_path());
    PackhallTest::WriteFile(entry, "[Desktop Entry]\nExec=xterm\n");
    const std::string wnd = PathManager::GetUserInterfaceModulePath().string();

    struct Case {
        std::string url;
        bool offered;
        std::vector<std::string> started;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"https://catalogue.example.test:8443/news/7", true, {}, {"https://catalogue.example.test:8443/news/7"}},
        {"https://CATALOGUE.example.test:8443/", true, {}, {"https://CATALOGUE.example.test:8443/"}},
        {"https://www.example.test/news?id=7", true, {}, {"https://www.example.test/news?id=7"}},
        {"kestrovaph:ph_browse;KVPH_NEWS", true, {"KVPHwnd KVPH_NEWS"}, {}},
        {"phlaunch://" + wnd + "?KVPH_AVAILABLE", true, {"KVPHwnd KVPH_AVAILABLE"}, {}},
        {"https://catalogue.example.test/news/7", false, {}, {}},
        {"https://evil.example.test/login", false, {}, {}},
        {"http://catalogue.example.test:8443/news/7", false, {}, {}},
        {"https://catalogue.example.test:8443@evil.example.test/", false, {}, {}},
        {"https://catalogue.example.test:8443.evil.example.test/", false, {}, {}},
        {"https://evil.example.test\\@catalogue.example.test:8443/", false, {}, {}},
        {"javascript:alert(1)", false, {}, {}},
        {"file://" + entry.string(), false, {}, {}},
        {"kestrovaph:ph_browse;KVPH_QUIT", false, {}, {}},
        {"phlaunch://" + wnd + "?KVPH_CANCELALLDOWNLOADS", false, {}, {}},
        {"phlaunch:///bin/sh?-c", false, {}, {}},
        {"kestrovaph:ph_open;" + entry.string(), false, {}, {}},
        {"kestrovaph:ph_install;abc", false, {}, {}},
        {"KESTROVAPH:ph_browse;KVPH_NEWS", false, {}, {}},
    };
    std::string document = "<?xml version=\"1.0\"?><PackhallDocument><News>";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        document += "<Message url=\"" + cases[i].url + "\"><title><localizedValue locale=\"en-US\">T" +
                    std::to_string(i) + "</localizedValue></title></Message>";
    PackhallTest::WriteFile(PathManager::GetNewsListPath(), document + "</News></PackhallDocument>");
    GateAt(now + hours(1));
    ASSERT_TRUE(news->Update());
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    const bool ran = app->Run();
    JXLogSetSink(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(std::vector<std::string>{"KVPHdwnld"}, PackhallTest::TakeStartedPrograms(reports->Path(), 1));
    ASSERT_EQ(desktop.notices.size(), std::size(cases));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("shown without it") != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);

    RecordingOpener opener;
    IPHDesktopOpener::SetInstance(&opener);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        // Every message is shown; only an address it may open is offered.
        EXPECT_EQ(desktop.notices[i].title, "T" + std::to_string(i));
        EXPECT_EQ(desktop.notices[i].opens, c.offered);
        EXPECT_EQ(desktop.notices[i].url, c.offered ? c.url : std::string());
        // Whatever address the desktop hands back, only those open.
        opener.opened.clear();
        desktop.onActivated(CJXString::FromUTF8String(c.url.c_str()));
        EXPECT_EQ(PackhallTest::TakeStartedPrograms(reports->Path(), c.started.size()), c.started);
        EXPECT_EQ(opener.opened, c.opened);
    }
    IPHDesktopOpener::SetInstance(nullptr);
}

// A news message counts as shown once a notification showed it: news the
// agent took while the desktop had no notification service come again (at
// the next start, or with the renewed document), and once shown, never
// again.
TEST_F(AgentTest, NewsAreRememberedAsShownOnlyOnceANotificationShowedThem)
{
    GateAt(now + hours(1));
    const auto renew = [](const std::vector<std::string>& titles) {
        std::string messages;
        for (const std::string& title : titles)
            messages += "<Message url=\"\"><title><localizedValue locale=\"en-US\">" + title +
                        "</localizedValue></title></Message>";
        PackhallTest::WriteFile(PathManager::GetNewsListPath(),
                                "<PackhallDocument><News>" + messages + "</News></PackhallDocument>");
    };
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& notice : desktop.notices)
            out.push_back(notice.title);
        return out;
    };
    renew({"One", "Two"});
    news = NewsQueue();
    desktop.hasNotificationService = false;
    ASSERT_TRUE(app->Run());
    EXPECT_TRUE(news->empty());
    EXPECT_TRUE(desktop.notices.empty());
    EXPECT_EQ(NewsQueue()->size(), 2u) << "the next start queues them again";

    // The service is there when the news are renewed: those not shown yet
    // come with the new one.
    desktop.hasNotificationService = true;
    renew({"One", "Two", "Three"});
    ASSERT_TRUE(news->Update());
    IPHNewsManager::CPHNewsUpdateNotification arrived;
    EXPECT_TRUE(app->OnNotify(nullptr, &arrived));
    EXPECT_EQ(titles(), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(NewsQueue()->empty()) << "shown news do not come again";
}
