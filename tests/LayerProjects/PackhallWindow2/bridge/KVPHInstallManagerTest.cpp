// The install bridge over real queue folders: installs, uninstalls and
// cancels asked for by the page change the folders and start or stop the
// agents (stand-in programs that report their starts), and the page receives
// the events byte for byte. The 100 ms ticks are driven by the test.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "../PageContentFixture.h"

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"

#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace PageContentTest;
using namespace Packhall;
namespace fs = boost::filesystem;
using PackhallTest::WriteFile;
using Scripts = std::vector<std::string>;

namespace {

class InstallBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bridge->mainBrowser = engine.browser;
        selected = PathManager::ProvideSelectedDirectory();
        downloaded = PathManager::ProvideDownloadsDirectory();
        installed = PathManager::ProvideCurrUserInstalledDirectory();
        uninstall = PathManager::ProvideUninstallDirectory();
        temp = PathManager::ProvideTempDirectory();
        available = PathManager::ProvideAvailableDirectory();
    }
    void TearDown() override
    {
        bridge->mainBrowser = 0;
        PackhallTest::EndEveryCopy(PathManager::GetDownloaderModulePath());
    }

    // The queue folders as the other programs would leave them, read again.
    void Put(const fs::path& folder, const std::string& name, const Item& item)
    {
        WriteFile(folder / name, Descriptor(item));
    }
    void Reload()
    {
        IInstalledManager::GetInstance()->TryLoadFromDisk();
        dynamic_cast<CPHAvailableManager*>(IPHAvailableManager::GetInstance(ProductTypeAll))->TryLoadQueuesFromDisk();
    }
    // One tick; answers the scripts it ran in the page.
    Scripts Tick()
    {
        const std::size_t before = engine.Scripts().size();
        bridge->timerProc(nullptr);
        const Scripts all = engine.Scripts();
        return Scripts(all.begin() + static_cast<long>(before), all.end());
    }
    std::vector<std::string> Started(std::size_t count) { return PackhallTest::TakeStartedPrograms(reports.Path(), count); }

    RecordingEngine engine;
    KVPHInstallManager* bridge = KVPHInstallManager::getInstance();
    PackhallTest::TempDir reports;
    PackhallTest::ScopedEnv reportEnv{"PACKHALL_CHILD_REPORT_DIR", reports.Str()};
    fs::path selected, downloaded, installed, uninstall, temp, available;
};

const Item kS1{"S1", "1.0", "Solution", "AREA1", "Flow", "1"};
const Item kQ1{"Q'1", "1.0", "Solution", "AREA1", "Quoted", "2"};
const Item kW9{"W9", "1.0", "Solution", "AREA1", "Queued elsewhere", "3"};

} // namespace

TEST_F(InstallBridgeTest, InstallReportsProgressReadyAndInstalled)
{
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {kS1, kQ1, kW9}, {});
    Put(selected, "W9.phdx", kW9); // queued by the update checker
    Reload();

    // The page's command is answered at once and runs on the main thread.
    EXPECT_EQ(KVPHSyncRequest::Execute({"DoInstall", "S1"}), "empty");
    EXPECT_FALSE(fs::exists(selected / "S1.phdx"));
    engine.RunPostedTasks();
    bridge->InstallItem(KVPHWide("Q'1"));
    EXPECT_TRUE(fs::exists(selected / "S1.phdx"));
    EXPECT_TRUE(fs::exists(selected / "Q'1.phdx"));
    // The agent and the downloader for each: a running agent starts nothing.
    EXPECT_EQ(Started(4), (std::vector<std::string>{"KVPHbln", "KVPHbln", "KVPHdwnld", "KVPHdwnld"}));
    EXPECT_TRUE(bridge->IsTimerRunning());
    Reload();
    EXPECT_EQ(Tick(), Scripts{}); // only waiting: nothing to report yet

    // S1 downloads: a quarter of its 2000 bytes are there.
    fs::remove(selected / "S1.phdx");
    Put(downloaded, "~S1.phdx", kS1);
    WriteFile(temp / "S1.2000.17.tmp", std::string(500, 'x'));
    Reload();
    EXPECT_EQ(Tick(), (Scripts{"eventProgressDownloading('Q\\'1', -1)", "eventProgressDownloading('S1', 25)",
                               "eventProgressDownloading('W9', -1)"}));
    WriteFile(temp / "S1.2000.17.tmp", std::string(2000, 'x'));
    EXPECT_EQ(Tick(), (Scripts{"eventProgressDownloading('Q\\'1', -1)", "eventReadyForInstall('S1')",
                               "eventProgressDownloading('W9', -1)"}));

    // Both downloaded; items that merely wait are not reported when nothing
    // downloads.
    fs::remove(downloaded / "~S1.phdx");
    fs::remove(temp / "S1.2000.17.tmp");
    fs::remove(selected / "Q'1.phdx");
    for (const Item& item : {kS1, kQ1}) {
        WriteFile(downloaded / (item.code + ".zip"), "zip");
        Put(downloaded, item.code + ".phdx", item);
    }
    Reload();
    EXPECT_EQ(Tick(), (Scripts{"eventReadyForInstall('Q\\'1')", "eventReadyForInstall('S1')"}));

    // S1 installed: reported once, then only Q'1 stays open.
    fs::remove(downloaded / "S1.zip");
    fs::remove(downloaded / "S1.phdx");
    Put(installed, "S1.phdx", kS1);
    Reload();
    EXPECT_EQ(Tick(), (Scripts{"eventReadyForInstall('Q\\'1')", "eventInstalled('S1')"}));
    EXPECT_EQ(bridge->InstallingIds(), std::set<CJXString>{KVPHWide("Q'1")});

    // Without a main browser nothing is sent and nothing is forgotten.
    bridge->mainBrowser = 0;
    fs::remove(downloaded / "Q'1.zip");
    fs::remove(downloaded / "Q'1.phdx");
    Put(installed, "Q'1.phdx", kQ1);
    Reload();
    EXPECT_EQ(Tick(), Scripts{});
    EXPECT_TRUE(bridge->IsTimerRunning());
    bridge->mainBrowser = engine.browser;
    EXPECT_EQ(Tick(), Scripts{"eventInstalled('Q\\'1')"});
    // Nothing open: the timer stops; W9, still waiting, is not reported.
    EXPECT_TRUE(bridge->InstallingIds().empty());
    EXPECT_FALSE(bridge->IsTimerRunning());
    EXPECT_EQ(Tick(), Scripts{});
}

TEST_F(InstallBridgeTest, InstallRequestsThatSelectNothing)
{
    const Item s2{"S2", "1.0", "Solution", "AREA1", "Downloading", "2"};
    const Item s3{"S3", "2.0", "Solution", "AREA1", "Installed", "3"};
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {kS1, s2, s3}, {s3});
    Put(downloaded, "~S2.phdx", s2);
    Reload();

    // Offline: the user is told, nothing else happens.
    PackhallTest::TempDir alerts;
    PackhallTest::ScopedEnv alertEnv("PACKHALL_ALERT_RECORD", alerts.Str() + "/alerts");
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->SetCheckupTimeInterval(IPreferencesManager::timeOfflineInterval);
    preferences->SavePreferences();
    bridge->InstallItem(CJXString(L"S1"));
    EXPECT_NE(PackhallTest::ReadFile(alerts / "alerts"), "");
    EXPECT_FALSE(fs::exists(selected / "S1.phdx"));
    EXPECT_TRUE(bridge->InstallingIds().empty());
    EXPECT_FALSE(bridge->IsTimerRunning());
    preferences->SetCheckupTimeInterval(IPreferencesManager::timeWeekInterval);
    preferences->SavePreferences();

    // Unknown to the catalogue: silently nothing.
    bridge->InstallItem(CJXString(L"NOPE"));
    EXPECT_TRUE(bridge->InstallingIds().empty());
    EXPECT_TRUE(PackhallTest::FolderNames(selected).empty());

    // Already downloading: not selected again, but the agent and the
    // downloader are started and the item is followed. Installed: selected again.
    bridge->InstallItem(CJXString(L"S2"));
    bridge->InstallItem(CJXString(L"S3"));
    EXPECT_EQ(PackhallTest::FolderNames(selected), std::vector<std::string>{"S3.phdx"});
    EXPECT_EQ(Started(4), (std::vector<std::string>{"KVPHbln", "KVPHbln", "KVPHdwnld", "KVPHdwnld"}));
    EXPECT_EQ(bridge->InstallingIds(), (std::set<CJXString>{CJXString(L"S2"), CJXString(L"S3")}));
    EXPECT_TRUE(PackhallTest::FolderNames(reports.Path()).empty()); // the offline request started nothing
}

TEST_F(InstallBridgeTest, UninstallIsHandedToTheInstallerAndReportedDoneOrCancelled)
{
    std::vector<Item> items;
    for (const char* code : {"U1", "U2", "U3"})
        items.push_back({code, "1.0", "Solution", "AREA1", code, "1"});
    WriteCatalogue({{"AREA1", "One", "1", ""}}, items, items);
    for (const char* code : {"U2", "U1", "U3", ".."})
        EXPECT_EQ(KVPHSyncRequest::Execute({"DoUnInstall", code}), "empty");
    engine.RunPostedTasks();
    EXPECT_EQ(PackhallTest::FolderNames(uninstall), (std::vector<std::string>{"U1.phdx", "U2.phdx", "U3.phdx"}));
    EXPECT_TRUE(PackhallTest::FolderNames(installed).empty());
    EXPECT_EQ(Started(3), (std::vector<std::string>{"KVPHinst", "KVPHinst", "KVPHinst"}));
    EXPECT_EQ(bridge->UninstallingIds().size(), 3u);
    EXPECT_EQ(Tick(), Scripts{}); // all pending

    // The installer finished U1 and U2 and works on U3. The installed
    // collection, which the page's queries read, still lists U1 and U2 until
    // its folder watch reads the folder again: nothing is reported before,
    // or the page, listing the states afresh on the event, would show them
    // installed still.
    fs::remove(uninstall / "U1.phdx");
    fs::remove(uninstall / "U2.phdx");
    fs::rename(uninstall / "U3.phdx", uninstall / "~U3.phdx");
    EXPECT_EQ(Tick(), Scripts{});
    // Read again: one event per tick, in identifier order.
    Reload();
    EXPECT_EQ(Tick(), Scripts{"onUninstallItem('U1')"});
    EXPECT_EQ(Tick(), Scripts{"onUninstallItem('U2')"});
    EXPECT_EQ(Tick(), Scripts{});
    // U3 is cancelled: its descriptor is back in Installed.
    fs::rename(uninstall / "~U3.phdx", installed / "U3.phdx");
    EXPECT_TRUE(bridge->IsTimerRunning());
    EXPECT_EQ(Tick(), Scripts{"onCancelUninstallItem('U3')"});
    EXPECT_TRUE(bridge->IsTimerRunning()); // the tick that reported did not stop it
    EXPECT_EQ(Tick(), Scripts{});
    EXPECT_FALSE(bridge->IsTimerRunning());
}

TEST_F(InstallBridgeTest, CancelStopsTheRunningDownloaderBeforeItsFilesGo)
{
    const Item ab{"AB", "1.0", "Solution", "AREA1", "AB", "1"};
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {ab}, {});
    bridge->InstallItem(CJXString(L"AB"));
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHbln", "KVPHdwnld"}));
    const fs::path downloader = PathManager::GetDownloaderModulePath();
    {
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        ASSERT_TRUE(RunApplication(downloader, CJXString()));
        EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHdwnld"});
    }
    const int pid = GetPIDByProcessName(downloader);
    ASSERT_GT(pid, 0);

    Put(selected, "OTHER.phdx", ab);
    // The downloader keeps the server's extension: every package of the
    // item goes, whatever its extension, and no other item's.
    for (const char* name : {"AB.zip", "AB.ZIP", "~AB.phdx", "AB.phdx", "AB.7z", "ABC.zip"})
        WriteFile(downloaded / name, "d");
    for (const char* name : {"AB.100.x.tmp", "ABC.200.y.tmp", "XAB.300.z.tmp", ".keep", "AB/inner/file"}) {
        fs::create_directories((temp / name).parent_path());
        WriteFile(temp / name, "t");
    }
    EXPECT_EQ(KVPHSyncRequest::Execute({"doCancelDownload", "AB"}), "empty");
    engine.RunPostedTasks();

    EXPECT_FALSE(PackhallTest::IsProcessAlive(pid));
    EXPECT_EQ(PackhallTest::FolderNames(selected), std::vector<std::string>{"OTHER.phdx"});
    EXPECT_EQ(PackhallTest::FolderNames(downloaded), (std::vector<std::string>{"AB.phdx", "ABC.zip"}));
    EXPECT_EQ(PackhallTest::FolderNames(temp), (std::vector<std::string>{".keep", "ABC.200.y.tmp", "XAB.300.z.tmp"}));
    EXPECT_TRUE(bridge->InstallingIds().empty());
    // Other items are queued: the downloader goes on with them.
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHdwnld"});
}

TEST_F(InstallBridgeTest, CancelWithoutDownloaderAndUnsafeCodes)
{
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {kS1}, {});
    Put(selected, "S1.phdx", kS1);
    Put(selected, "OTHER.phdx", kS1);
    WriteFile(temp / ".keep", "k");
    WriteFile(temp / "S1.10.x.tmp", "t");
    // Codes that are no single file name delete nothing.
    for (const char* code : {"", "..", ".", "../Available/S1", "S1/x"})
        bridge->doCancelDownload(code);
    EXPECT_TRUE(fs::exists(available / "S1.phdx"));
    EXPECT_EQ(PackhallTest::FolderNames(temp), (std::vector<std::string>{".keep", "S1.10.x.tmp"}));

    bridge->doCancelDownload("S1");
    EXPECT_EQ(PackhallTest::FolderNames(selected), std::vector<std::string>{"OTHER.phdx"});
    EXPECT_EQ(PackhallTest::FolderNames(temp), std::vector<std::string>{".keep"});
    // The downloader did not run, so it is not started.
    EXPECT_EQ(GetPIDByProcessName(PathManager::GetDownloaderModulePath()), -1);
    EXPECT_TRUE(PackhallTest::FolderNames(reports.Path()).empty());

    // Another user's download of a code is that user's to cancel.
    const fs::path owners = temp.parent_path() / "owners";
    WriteFile(owners, "4242 T1\n");
    PackhallTest::ScopedEnv ownersEnv("PACKHALL_TEST_OWNERS", owners.string());
    Put(selected, "T1.phdx", kS1);
    WriteFile(downloaded / "~T1.phdx", "d");
    WriteFile(temp / "T1.10.x.tmp", "t");
    bridge->doCancelDownload("T1");
    EXPECT_EQ(PackhallTest::FolderNames(selected), (std::vector<std::string>{"OTHER.phdx", "T1.phdx"}));
    EXPECT_EQ(PackhallTest::FolderNames(downloaded), std::vector<std::string>{"~T1.phdx"});
    EXPECT_EQ(PackhallTest::FolderNames(temp), (std::vector<std::string>{".keep", "T1.10.x.tmp"}));
}

TEST_F(InstallBridgeTest, ProgressQueriesOfThePage)
{
    std::vector<Item> items;
    for (const char* code : {"W", "D", "R", "I", "N", "BIG", "Z"})
        items.push_back({code, "1.0", "Solution", "AREA1", code, "1"});
    WriteCatalogue({{"AREA1", "One", "1", ""}}, items, {});
    Put(selected, "W.phdx", items[0]);
    Put(downloaded, "~D.phdx", items[1]);
    Put(downloaded, "R.phdx", items[2]);
    Put(downloaded, "I.phdx", items[3]);
    Put(installed, "~I.phdx", items[3]);
    Put(downloaded, "~BIG.phdx", items[5]);
    Put(downloaded, "~Z.phdx", items[6]);
    Reload();
    WriteFile(temp / "D.400.1.tmp", std::string(100, 'x'));
    // Sizes beyond 32 bits: a sparse half of a 10 GiB package.
    WriteFile(temp / "BIG.10737418240.1.tmp", "");
    fs::resize_file(temp / "BIG.10737418240.1.tmp", 5368709120ULL);
    WriteFile(temp / "Z.unknown.1.tmp", "zz");

    EXPECT_EQ(KVPHSyncRequest::Execute({"get_downloading_products"}), "BIG,D,W,Z");
    EXPECT_EQ(KVPHSyncRequest::Execute({"get_installing_products"}), "I,R");
    const std::pair<const char*, const char*> progress[] = {{"D", "25"}, {"BIG", "50"}, {"Z", "-1"}, {"W", "-1"}};
    for (const auto& [code, percent] : progress)
        EXPECT_EQ(KVPHSyncRequest::Execute({"get_download_progress", code}), percent) << code;

    // Every user's items are on their way; those another user queued are
    // not this user's own.
    EXPECT_EQ(KVPHSyncRequest::Execute({"get_own_queued_products"}), "BIG,D,I,R,W,Z");
    for (const fs::path& file : {selected / "W.phdx", downloaded / "R.phdx", downloaded / "~Z.phdx"})
        ASSERT_EQ(0, ::chown(file.c_str(), PackhallTest::kOtherUserId, PackhallTest::kOtherUserId)) << file;
    Reload();
    EXPECT_EQ(KVPHSyncRequest::Execute({"get_downloading_products"}), "BIG,D,W,Z");
    EXPECT_EQ(KVPHSyncRequest::Execute({"get_own_queued_products"}), "BIG,D,I");
}

namespace {

// The session has used up its folder-watch instances before the window
// starts: every watch of the window's collections cannot start. Set up
// before the bridge and the collections exist.
struct WithoutFolderNotifications {
    WithoutFolderNotifications()
    {
        JXLogSetSink([this](EJXLogLevel, const std::string& line) { lines.push_back(line); });
        JXDirectoryWatcherSetNotifyStart([](int) {
            errno = EMFILE;
            return -1;
        });
    }
    ~WithoutFolderNotifications()
    {
        JXDirectoryWatcherSetNotifyStart(nullptr);
        JXLogSetSink(nullptr);
    }
    std::vector<std::string> lines;
};

class InstallBridgeWithoutNotificationsTest : public WithoutFolderNotifications, public InstallBridgeTest {
};

} // namespace

// The agents install a solution while no folder watch could start: the
// collections see it by polling their folders, and the page hears of it from
// the bridge's own timer, without anybody reloading by hand.
TEST_F(InstallBridgeWithoutNotificationsTest, InstallsAreStillReportedToThePage)
{
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {kS1}, {});
    Reload();
    EXPECT_EQ(KVPHSyncRequest::Execute({"DoInstall", "S1"}), "empty");
    engine.RunPostedTasks();
    ASSERT_TRUE(fs::exists(selected / "S1.phdx"));
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHbln", "KVPHdwnld"}));
    ASSERT_TRUE(bridge->IsTimerRunning());

    // What the downloader and the installer leave behind.
    fs::remove(selected / "S1.phdx");
    Put(installed, "S1.phdx", kS1);
    auto reported = [&] {
        const Scripts scripts = engine.Scripts();
        return std::find(scripts.begin(), scripts.end(), "eventInstalled('S1')") != scripts.end();
    };
    EXPECT_TRUE(CJXRunLoop::GetCurrent()->RunUntil(reported, 30000));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("polling") != std::string::npos; }));
}
