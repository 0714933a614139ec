#include "LayerProjects/PackhallBalloon/BaloonerApplication.h"
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"
#include "LayerProjects/PackhallBalloon/PHNewsManager.h"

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

#include <iterator>
#include <memory>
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
    bool PostNotification(const CJXString& title, const CJXString& body, const CJXString& url) override
    {
        if (!m_desktop.hasNotificationService)
            return false;
        m_desktop.notices.push_back({JXUtf8(title), JXUtf8(body), JXUtf8(url)});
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
    control.ShowBalloon();
    ASSERT_EQ(1u, desktop.notices.size());
    EXPECT_EQ("<b>D</b>", desktop.notices[0].body);
    EXPECT_EQ("", desktop.notices[0].url);

    // Where no notification service answers, nothing is posted but the
    // delegate still hears that the notice is done, so its queue drains.
    desktop.hasNotificationService = false;
    control.ShowBalloon();
    EXPECT_EQ(1u, desktop.notices.size());
    EXPECT_EQ((std::vector<std::string>{"close", "close"}), delegate.calls);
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
        news = std::make_unique<CPHNewsManager>(PathManager::ProvideNewsDirectory(),
                                                PathManager::ProvideUserNoticesDirectory());
        app = std::make_unique<CBaloonerApplication>(*control, [this] { return news.get(); }, [this] { return now; });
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
    news->AddMessage(CJXString(L"https://a"), CJXString(L"A"), CJXString(L"a"), IPHNewsMessage::DescriptionText);
    news->AddMessage(CJXString(), CJXString(L"B"), CJXString(L"<p>b</p>"), IPHNewsMessage::DescriptionXhtml);
    ASSERT_TRUE(app->Run());
    ASSERT_EQ(2u, desktop.notices.size());
    EXPECT_EQ("A", desktop.notices[0].title);
    EXPECT_EQ("https://a", desktop.notices[0].url);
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

// News documents lie in a folder every user of the group can write: a
// notice opens only the maker's configured sites and the program links meant
// for notices, whatever address its document carries.
TEST_F(AgentTest, NoticeClicksOpenOnlyTheConfiguredSitesAndLinksMeantForNotices)
{
    PackhallTest::TempDir settingsDir;
    const fs::path settings = settingsDir / "server.conf";
    PackhallTest::WriteFile(settings, "website-origin = https://www.example.test\n");
    ::chmod(settings.c_str(), 0644);
    PackhallTest::ScopedEnv settingsEnv(PHServerSettings::kSettingsVariable, settings.string());
    const fs::path home(getenv("HOME"));
    const fs::path entry = home / ".local/share/applications/run.desktop";
    fs::create_directories(entry.parent_path());
    PackhallTest::WriteFile(entry, "[Desktop Entry]\nExec=xterm\n");
    const std::string wnd = PathManager::GetUserInterfaceModulePath().string();

    struct Case {
        std::string url;
        std::vector<std::string> started;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"https://www.example.test/news?id=7", {}, {"https://www.example.test/news?id=7"}},
        {"kestrovaph:ph_browse;KVPH_NEWS", {"KVPHwnd KVPH_NEWS"}, {}},
        {"phlaunch://" + wnd + "?KVPH_AVAILABLE", {"KVPHwnd KVPH_AVAILABLE"}, {}},
        {"kestrovaph:ph_browse;KVPH_QUIT", {}, {}},
        {"phlaunch://" + wnd + "?KVPH_CANCELALLDOWNLOADS", {}, {}},
        {"kestrovaph:ph_open;" + entry.string(), {}, {}},
        {"kestrovaph:ph_install;abc", {}, {}},
        {"KESTROVAPH:ph_browse;KVPH_NEWS", {}, {}},
        {"https://evil.example.test/", {}, {}},
        {"http://www.example.test/", {}, {}},
        {"file://" + entry.string(), {}, {}},
    };
    std::string document = "<?xml version=\"1.0\"?><PackhallDocument><News>";
    for (const Case& c : cases)
        document += "<Message url=\"" + c.url + "\"><title><localizedValue locale=\"en-US\">T</localizedValue>"
                    "</title></Message>";
    PackhallTest::WriteFile(PathManager::GetNewsListPath(), document + "</News></PackhallDocument>");
    GateAt(now + hours(1));
    ASSERT_TRUE(news->Update());
    ASSERT_TRUE(app->Run());
    EXPECT_EQ(std::vector<std::string>{"KVPHdwnld"}, PackhallTest::TakeStartedPrograms(reports->Path(), 1));
    ASSERT_EQ(desktop.notices.size(), std::size(cases));

    RecordingOpener opener;
    IPHDesktopOpener::SetInstance(&opener);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        EXPECT_EQ(desktop.notices[i].url, c.url);
        opener.opened.clear();
        desktop.onActivated(CJXString::FromUTF8String(desktop.notices[i].url.c_str()));
        EXPECT_EQ(PackhallTest::TakeStartedPrograms(reports->Path(), c.started.size()), c.started);
        EXPECT_EQ(opener.opened, c.opened);
    }
    IPHDesktopOpener::SetInstance(nullptr);
}
