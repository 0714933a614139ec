// The status manager: process status and its line, the installation-finished
// signal, the connection status from the status file, download progress, and
// the lock order between the reloading thread and a reading thread.
#include "View/Common/StatusManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "support/OtherUser.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::W;
namespace fs = boost::filesystem;

namespace {

const unsigned kWaitMs = 10000;

class StatusRecorder : public CJXListener {
public:
    bool OnNotify(const CJXBroadcaster*, CJXNotification* n) override
    {
        if (auto* c = dynamic_cast<IStatusManager::CConnectionStatusChangedNotification*>(n))
            connections.push_back(c->connected);
        else if (auto* p = dynamic_cast<IStatusManager::CProcessStatusChangedNotification*>(n))
            processes.push_back({W(p->statusLine), p->installationFinished});
        return true;
    }
    std::vector<bool> connections;
    std::vector<std::pair<std::wstring, bool>> processes;
};

bool WaitFor(const std::function<bool()>& condition)
{
    return CJXRunLoop::GetCurrent()->RunUntil(condition, kWaitMs);
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = PathManager::ProvideUserStateDirectory();
        available = PathManager::ProvideAvailableDirectory();
        selected = PathManager::ProvideSelectedDirectory();
        downloaded = PathManager::ProvideDownloadsDirectory();
        installed = PathManager::ProvideCurrUserInstalledDirectory();
        temp = PathManager::ProvideTempDirectory();
        for (const fs::path& folder : {available, selected, downloaded, installed, temp})
            PackhallTest::EmptyFolder(folder);
        fs::remove(state / "error");
    }

    void TearDown() override
    {
        status.reset();
        catalogue.reset();
    }

    void Put(const fs::path& folder, const std::string& name, const CatalogueItem& item)
    {
        PackhallTest::WriteDescriptor(folder / name, {item});
    }

    // Three items of the catalogue: "w" waits for its download, "d" is
    // being downloaded, "i" is installed.
    void PutWaitingDownloadingAndInstalled()
    {
        Put(available, "w.phdx", CatalogueItem("w", "1", "Solution", "", "1", "Waiting one"));
        Put(available, "d.phdx", CatalogueItem("d", "1", "Solution", "", "2", "Big pack"));
        Put(available, "i.phdx", CatalogueItem("i", "1", "Solution", "", "3", "Done"));
        Put(selected, "w.phdx", CatalogueItem("w", "1"));
        Put(downloaded, "~d.phdx", CatalogueItem("d", "1"));
        Put(installed, "i.phdx", CatalogueItem("i", "1"));
    }

    // A catalogue over what the folders hold now, and a status manager on it.
    void Start()
    {
        IInstalledManager::GetInstance()->TryLoadFromDisk();
        catalogue = std::make_unique<CPHAvailableManager>(ProductTypeAll);
        status = std::make_unique<CStatusManager>(catalogue.get());
    }

    fs::path state, available, selected, downloaded, installed, temp;
    std::unique_ptr<CPHAvailableManager> catalogue;
    std::unique_ptr<CStatusManager> status;
};

} // namespace

TEST_F(StatusTest, NoItems)
{
    Start();
    EXPECT_EQ(status->GetProcessStatus(), StatusNotAvailable);
    EXPECT_EQ(W(status->GetProcessStatusString()), L"");
    EXPECT_FALSE(status->HasProcessStatus(StatusInstalled));
    EXPECT_TRUE(status->GetConnectionStatus());
    EXPECT_FALSE(status->NeedShowInstallationFinishedMessage());
    EXPECT_EQ(status->GetProgress(), 0);
}

TEST_F(StatusTest, MostAdvancedItemGivesTheStatusLine)
{
    PutWaitingDownloadingAndInstalled();
    Start();
    EXPECT_EQ(status->GetProcessStatus(), StatusDownloading);
    EXPECT_EQ(W(status->GetProcessStatusString()), L"Downloading Big pack...");
    EXPECT_TRUE(status->HasProcessStatus(StatusWaitingForDownload));
    EXPECT_TRUE(status->HasProcessStatus(StatusInstalled));
    EXPECT_FALSE(status->HasProcessStatus(StatusInstalling));
}

TEST_F(StatusTest, StatusLines)
{
    const CJXString title(L"T");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusWaitingForDownload, title)), L"Download Paused");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusReadyToInstall, title)), L"Ready to install T");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusDownloading, title)), L"Downloading T...");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusInstalling, title)), L"Installing T...");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusInstalled, title)), L"");
    EXPECT_EQ(W(CStatusManager::getProcessStatusString(StatusUpdateAvailable, title)), L"");
}

TEST_F(StatusTest, InstallationFinishedSignal)
{
    Put(available, "x.phdx", CatalogueItem("x", "1", "Solution", "", "", "Pack"));
    Put(downloaded, "x.phdx", CatalogueItem("x", "1"));
    Start();
    EXPECT_EQ(status->GetProcessStatus(), StatusReadyToInstall);
    StatusRecorder recorder;
    status->AddListener(&recorder);

    // Ready to install -> installing: not finished.
    Put(installed, "~x.phdx", CatalogueItem("x", "1"));
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusInstalling; }));
    ASSERT_FALSE(recorder.processes.empty());
    EXPECT_EQ(recorder.processes.back().first, L"Installing Pack...");
    for (const auto& p : recorder.processes)
        EXPECT_FALSE(p.second);

    // Installing -> installed: finished.
    fs::remove(downloaded / "x.phdx");
    Put(installed, "x.phdx", CatalogueItem("x", "1"));
    fs::remove(installed / "~x.phdx");
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusInstalled; }));
    EXPECT_EQ(recorder.processes.back().first, L"");
    EXPECT_TRUE(recorder.processes.back().second) << ::testing::PrintToString(recorder.processes);
    const size_t told = recorder.processes.size();
    // The next update clears the flag without telling anyone.
    ASSERT_TRUE(WaitFor([&] { return !status->NeedShowInstallationFinishedMessage(); }));
    EXPECT_EQ(recorder.processes.size(), told);
    status->RemoveListener(&recorder);
}

// An install that ends without the item installed (refused, or blocked by
// another user's entry: its notice says why) is no finished installation:
// the user is not told to start using new products. One of several that
// goes in is.
TEST_F(StatusTest, AnInstallThatEndsWithoutTheItemIsNoFinishedInstallation)
{
    Put(available, "x.phdx", CatalogueItem("x", "1", "Solution", "", "", "Pack"));
    Put(available, "y.phdx", CatalogueItem("y", "1", "Solution", "", "", "Other pack"));
    Put(downloaded, "x.phdx", CatalogueItem("x", "1"));
    Start();
    StatusRecorder recorder;
    status->AddListener(&recorder);
    const auto toldFinished = [&] {
        return std::any_of(recorder.processes.begin(), recorder.processes.end(),
                           [](const auto& p) { return p.second; });
    };

    // Installing, then dropped from the queue without a record.
    Put(installed, "~x.phdx", CatalogueItem("x", "1"));
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusInstalling; }));
    fs::remove(downloaded / "x.phdx");
    fs::remove(installed / "~x.phdx");
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusNotInstalled; }));
    CJXRunLoop::GetCurrent()->RunFor(1500);
    EXPECT_FALSE(toldFinished()) << ::testing::PrintToString(recorder.processes);

    // Two queued; one installed (in the installer's order: its record, then
    // its download and its marker go), the other dropped: finished.
    Put(downloaded, "x.phdx", CatalogueItem("x", "1"));
    Put(downloaded, "y.phdx", CatalogueItem("y", "1"));
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusReadyToInstall; }));
    Put(installed, "~y.phdx", CatalogueItem("y", "1"));
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusInstalling; }));
    Put(installed, "y.phdx", CatalogueItem("y", "1"));
    fs::remove(downloaded / "y.phdx");
    fs::remove(installed / "~y.phdx");
    fs::remove(downloaded / "x.phdx");
    ASSERT_TRUE(WaitFor(toldFinished)) << ::testing::PrintToString(recorder.processes);
    status->RemoveListener(&recorder);
}

// Another user's download and install are shown in that user's window and
// menu bar, not in this user's: the status line and the finished
// installation follow this user's own queued items only.
TEST_F(StatusTest, AnotherUsersItemsGiveNoStatusLineAndNoFinishedInstallation)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's files need root to be given away";
    const uid_t other = PackhallTest::kOtherUserId;
    auto putAs = [&](const fs::path& folder, const std::string& name, uid_t owner) {
        Put(folder, name, CatalogueItem("x", "1"));
        ASSERT_EQ(0, ::chown((folder / name).c_str(), owner, static_cast<gid_t>(-1)));
    };
    Put(available, "x.phdx", CatalogueItem("x", "1", "Solution", "", "", "Pack"));
    Put(available, "m.phdx", CatalogueItem("m", "1", "Solution", "", "", "Mine"));
    putAs(downloaded, "~x.phdx", other);
    Start();
    EXPECT_EQ(catalogue->GetProductStatus(catalogue->GetProductByIdentifier(L"x")), StatusDownloading);
    EXPECT_EQ(status->GetProcessStatus(), StatusNotInstalled);
    EXPECT_EQ(W(status->GetProcessStatusString()), L"");
    StatusRecorder recorder;
    status->AddListener(&recorder);

    // Downloaded, installing and installed by the other user: nothing of it
    // is this user's to be told.
    fs::remove(downloaded / "~x.phdx");
    putAs(downloaded, "x.phdx", other);
    putAs(installed, "~x.phdx", other);
    ASSERT_TRUE(WaitFor([&] {
        return catalogue->GetProductStatus(catalogue->GetProductByIdentifier(L"x")) == StatusInstalling;
    }));
    fs::remove(downloaded / "x.phdx");
    putAs(installed, "x.phdx", other);
    fs::remove(installed / "~x.phdx");
    ASSERT_TRUE(WaitFor([&] {
        return catalogue->GetProductStatus(catalogue->GetProductByIdentifier(L"x")) == StatusInstalled;
    }));
    CJXRunLoop::GetCurrent()->RunFor(1500);
    for (const auto& p : recorder.processes) {
        EXPECT_EQ(p.first, L"");
        EXPECT_FALSE(p.second);
    }
    EXPECT_FALSE(status->NeedShowInstallationFinishedMessage());

    // This user's own item is told as before.
    Put(downloaded, "m.phdx", CatalogueItem("m", "1"));
    ASSERT_TRUE(WaitFor([&] { return status->GetProcessStatus() == StatusReadyToInstall; }));
    EXPECT_EQ(W(status->GetProcessStatusString()), L"Ready to install Mine");
    status->RemoveListener(&recorder);
}

TEST_F(StatusTest, ConnectionFollowsTheStatusFile)
{
    Start();
    ASSERT_TRUE(status->GetConnectionStatus());
    StatusRecorder recorder;
    status->AddListener(&recorder);

    // Another file of the user's state folder changes nothing.
    struct Probe : IJXDirectoryWatcherCallbackTarget {
        void OnDirectoryChange(const IJXDirectoryWatcher*) override { ++fired; }
        int fired = 0;
    } probe;
    std::unique_ptr<IJXDirectoryWatcher> watch(IJXDirectoryWatcher::Create(state, &probe, 100));
    PackhallTest::WriteFile(state / "other", "x");
    ASSERT_TRUE(WaitFor([&] { return probe.fired > 0; }));
    CJXRunLoop::GetCurrent()->RunFor(300);
    EXPECT_TRUE(recorder.connections.empty());

    PackhallTest::WriteFile(state / "error", "CE");
    ASSERT_TRUE(WaitFor([&] { return !recorder.connections.empty(); }));
    EXPECT_FALSE(status->GetConnectionStatus());
    fs::remove(state / "error");
    ASSERT_TRUE(WaitFor([&] { return recorder.connections.size() > 1; }));
    EXPECT_TRUE(status->GetConnectionStatus());
    EXPECT_EQ(recorder.connections, (std::vector<bool>{false, true}));
    fs::remove(state / "other");
    status->RemoveListener(&recorder);
}

TEST_F(StatusTest, DownloadProgress)
{
    Start();
    EXPECT_EQ(status->GetProgress(CJXString()), 0);
    EXPECT_EQ(status->GetProgress(static_cast<const ISolutionInfo*>(nullptr)), 0);
    EXPECT_EQ(status->GetProgress(CJXString(L"ABC")), -1);

    PackhallTest::WriteFile(temp / "ABC.2000.x.tmp", std::string(500, 'a'));
    PackhallTest::SetFileTime(temp / "ABC.2000.x.tmp", 1700000000, 0);
    EXPECT_EQ(status->GetProgress(CJXString(L"ABC")), 25);

    // The newest file decides.
    PackhallTest::WriteFile(temp / "ABC.1000.y.tmp", std::string(1000, 'a'));
    PackhallTest::SetFileTime(temp / "ABC.1000.y.tmp", 1700000010, 0);
    EXPECT_EQ(status->GetProgress(CJXString(L"ABC")), 100);

    // Another item whose identifier begins with this one does not count.
    PackhallTest::WriteFile(temp / "ABCD.100.z.tmp", std::string(90, 'a'));
    PackhallTest::SetFileTime(temp / "ABCD.100.z.tmp", 1700000020, 0);
    EXPECT_EQ(status->GetProgress(CJXString(L"ABC")), 100);
    EXPECT_EQ(status->GetProgress(CJXString(L"ABCD")), 90);

    // A newest file without a usable total gives "unknown".
    for (const char* name : {"ABC.zero.w.tmp", "ABC.0.w.tmp"}) {
        PackhallTest::WriteFile(temp / name, std::string(10, 'a'));
        PackhallTest::SetFileTime(temp / name, 1700000030, 0);
        EXPECT_EQ(status->GetProgress(CJXString(L"ABC")), -1) << name;
        fs::remove(temp / name);
    }

    std::unique_ptr<ISolutionInfo> item(ISolutionInfo::Create());
    item->identifier = CJXString(L"ABCD");
    EXPECT_EQ(status->GetProgress(item.get()), 90);
}

TEST_F(StatusTest, CurrentItemProgress)
{
    Put(available, "pk.phdx", CatalogueItem("pk", "1", "Solution", "", "", "Pack"));
    Put(downloaded, "~pk.phdx", CatalogueItem("pk", "1"));
    PackhallTest::WriteFile(temp / "pk.400.d.tmp", std::string(100, 'a'));
    Start();
    EXPECT_EQ(status->GetProcessStatus(), StatusDownloading);
    EXPECT_EQ(status->GetProgress(), 25);
}

// One thread reloads a collection and delivers its notices (the status
// manager takes the catalogue's lock then); another holds the catalogue's
// lock and asks for statuses (which takes the collection's lock). Neither
// may wait for the other for ever.
TEST_F(StatusTest, ReloadingAndReadingThreadsDoNotDeadlock)
{
    for (int i = 0; i < 20; ++i) {
        const std::string id = "item" + std::to_string(i);
        Put(available, id + ".phdx", CatalogueItem(id, "1"));
        Put(installed, id + ".phdx", CatalogueItem(id, "1"));
    }
    Start();
    auto* target = dynamic_cast<IJXDirectoryWatcherCallbackTarget*>(IInstalledManager::GetInstance());
    ASSERT_TRUE(target);
    struct NoTarget : IJXDirectoryWatcherCallbackTarget {
        void OnDirectoryChange(const IJXDirectoryWatcher*) override {}
    } none;
    std::unique_ptr<IJXDirectoryWatcher> installedWatch(IJXDirectoryWatcher::Create(installed, &none, 1000));

    std::atomic<bool> done{false};
    std::mutex m;
    std::condition_variable finished;
    bool allFinished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return allFinished; })) {
            std::fprintf(stderr, "the two threads deadlocked\n");
            std::_Exit(1);
        }
    });

    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
            for (unsigned long i = 0; i < catalogue->GetProductsCount(); ++i)
                catalogue->GetProductStatus(catalogue->GetProductByIdx(i));
            status->HasProcessStatus(StatusInstalling);
            ++reads;
        }
    });

    for (int round = 0; round < 200; ++round) {
        const std::string id = "item" + std::to_string(round % 20);
        Put(installed, (round % 2 ? "~" : "") + id + ".phdx", CatalogueItem(id, round % 3 ? "1" : "2"));
        if (round % 2 == 0)
            fs::remove(installed / ("~" + id + ".phdx"));
        target->OnDirectoryChange(installedWatch.get());
    }
    while (reads.load() < 10)
        std::this_thread::yield();
    done = true;
    reader.join();
    {
        std::lock_guard<std::mutex> lock(m);
        allFinished = true;
    }
    finished.notify_one();
    watchdog.join();
    EXPECT_GE(reads.load(), 10);
}

TEST_F(StatusTest, NamesThatAreNotUtf8AreSkipped)
{
    Put(available, "pk.phdx", CatalogueItem("pk", "1", "Solution", "", "", "Pack"));
    Put(available, "B\xFF.phdx", CatalogueItem("B", "1", "Solution", "", "", "Stray"));
    Put(downloaded, "~pk.phdx", CatalogueItem("pk", "1"));
    PackhallTest::WriteFile(temp / "pk.400.d.tmp", std::string(100, 'a'));
    PackhallTest::WriteFile(temp / "pk\xFF.400.d.tmp", std::string(400, 'a'));
    PackhallTest::SetFileTime(temp / "pk\xFF.400.d.tmp", 1900000000, 0);
    Start();
    EXPECT_EQ(status->GetProcessStatus(), StatusDownloading);
    EXPECT_EQ(status->GetProgress(CJXString(L"pk")), 25);
    EXPECT_EQ(status->GetProgress(), 25);
}

// Another member floods the queue folders the window and the menu-bar agent
// read (Selected, Downloaded, Installed, Temp) with files at descriptor
// names that are no item documents, and Temp with partial-download names of
// no item. The catalogue, the installed list and the status are what the
// real files say, and the whole load, a reload and the progress questions
// log at most one line for each folder, not one for each file.
TEST_F(StatusTest, AFloodOfFilesInTheQueueFoldersIsToldInALineAFolder)
{
    constexpr int kJunk = 400;
    for (const fs::path& folder : {selected, downloaded, installed})
        for (int i = 0; i < kJunk; ++i)
            PackhallTest::WriteFile(folder / ("junk" + std::to_string(i) + ".phdx"), "junk");
    for (int i = 0; i < kJunk; ++i)
        PackhallTest::WriteFile(temp / ("junk" + std::to_string(i) + ".1000.x.tmp"), "junk");
    PutWaitingDownloadingAndInstalled();
    PackhallTest::WriteFile(temp / "d.2000.x.tmp", std::string(500, 'a'));

    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    Start();
    const EProductStatus_t process = status->GetProcessStatus();
    const int progress = status->GetProgress(CJXString(L"d"));
    for (int i = 0; i < 3; ++i)
        status->GetProgress(CJXString(L"junk1"));
    IInstalledManager::GetInstance()->TryLoadFromDisk();
    JXLogSetSink(nullptr);

    EXPECT_EQ(process, StatusDownloading);
    EXPECT_TRUE(status->HasProcessStatus(StatusWaitingForDownload));
    EXPECT_TRUE(status->HasProcessStatus(StatusInstalled));
    EXPECT_EQ(IInstalledManager::GetInstance()->GetProductsCount(), 1u);
    EXPECT_EQ(progress, 25);
    EXPECT_LE(lines.size(), 3u) << lines.size() << " lines, the first: " << (lines.empty() ? "" : lines.front());
}
