// The inotify folder monitor on the real run loop with real files: the
// latency window, nested and new subfolders, ignored reads, a folder removed
// and made again, and a folder that does not exist yet.
#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Jovix/JXTimer.h"
#include "Jovix/Linux/LJXFolderMonitor.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using PackhallTest::TempDir;
using PackhallTest::WriteFile;

namespace {

constexpr unsigned int kWait = 10000; // bound for a change that must come

// The inotify instances this process holds.
int NotifyInstances()
{
    int count = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
        boost::system::error_code ec;
        if (fs::read_symlink(it->path(), ec).string() == "anon_inode:inotify")
            ++count;
    }
    return count;
}

int RefuseNotify(int)
{
    errno = EMFILE;
    return -1;
}

class FolderMonitorTest : public ::testing::Test {
protected:
    void Watch(const fs::path& folder, unsigned int latency)
    {
        monitor = std::make_unique<LJXFolderMonitor>(folder.string(), latency, [this] { ++changes; });
    }
    // Drives the loop until one more change than `seen` has been reported.
    bool NextChange(int seen) { return loop->RunUntil([&] { return changes > seen; }, kWait); }

    CJXRunLoop* loop = CJXRunLoop::GetCurrent();
    TempDir dir;
    std::unique_ptr<LJXFolderMonitor> monitor;
    int changes = 0;
};

} // namespace

TEST_F(FolderMonitorTest, ChangesWithinTheLatencyAreReportedOnce)
{
    Watch(dir.Path(), 100);
    EXPECT_TRUE(monitor->IsWatchingFolder());
    const gint64 start = g_get_monotonic_time();
    for (int i = 0; i < 5; ++i)
        WriteFile(dir / ("f" + std::to_string(i)), "x");
    fs::remove(dir / "f0");
    ASSERT_TRUE(NextChange(0));
    EXPECT_GE(g_get_monotonic_time() - start, 100 * 1000 - 5000);
    loop->RunFor(300);
    EXPECT_EQ(changes, 1);
}

TEST_F(FolderMonitorTest, SteadyWritesAreReportedEveryWindow)
{
    // A writer that never pauses for a whole latency window, as a download
    // does: the window counts from the first change, so reports come while
    // the writes go on (50 writes take at least 490 ms; the window is 100).
    struct Writer {
        fs::path file;
        int writes = 0;
        void Tick(IJXTimer* timer)
        {
            std::ofstream out(file.string(), std::ios::app);
            out << "chunk";
            if (++writes == 50)
                timer->Stop();
        }
    } writer{dir / "download.tmp"};
    int writesAtFirstReport = -1;
    monitor = std::make_unique<LJXFolderMonitor>(dir.Str(), 100, [&] {
        if (++changes == 1)
            writesAtFirstReport = writer.writes;
    });
    std::unique_ptr<IJXTimer> timer = IJXTimer::Create(&writer, &Writer::Tick, nullptr);
    timer->Start(10, true);
    ASSERT_TRUE(loop->RunUntil([&] { return writer.writes == 50; }, kWait));
    EXPECT_GT(writesAtFirstReport, 0);
    EXPECT_LT(writesAtFirstReport, 50);
    EXPECT_GE(changes, 2);
    monitor.reset();
}

TEST_F(FolderMonitorTest, ReadingDoesNotCount)
{
    WriteFile(dir / "item.phdx", "<a/>");
    fs::create_directories(dir / "sub");
    Watch(dir.Path(), 50);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PackhallTest::ReadFile(dir / "item.phdx"), "<a/>");
        for (fs::directory_iterator it(dir.Path()), end; it != end; ++it) {
        }
        std::ifstream opened((dir / "item.phdx").string());
    }
    loop->RunFor(200);
    EXPECT_EQ(changes, 0);
    // While a change is seen.
    { std::ofstream out((dir / "item.phdx").string(), std::ios::app); out << " "; }
    EXPECT_TRUE(NextChange(0));
}

TEST_F(FolderMonitorTest, NestedAndNewSubfoldersAreWatched)
{
    fs::create_directories(dir / "a" / "b" / "c");
    Watch(dir.Path(), 20);
    EXPECT_EQ(monitor->WatchedFolderCount(), 4u);
    WriteFile(dir / "a" / "b" / "c" / "deep.txt", "x");
    ASSERT_TRUE(NextChange(0));

    // A tree made at once: folders made before and after the watch of their
    // parent are both taken up.
    fs::create_directories(dir / "n1" / "n2" / "n3");
    ASSERT_TRUE(NextChange(1));
    ASSERT_TRUE(loop->RunUntil([&] { return monitor->WatchedFolderCount() == 7u; }, kWait));
    WriteFile(dir / "n1" / "n2" / "n3" / "new.txt", "x");
    ASSERT_TRUE(NextChange(2));

    // A renamed subfolder is watched under its new name.
    fs::rename(dir / "a", dir / "renamed");
    ASSERT_TRUE(NextChange(3));
    const int seen = changes;
    WriteFile(dir / "renamed" / "b" / "c" / "moved.txt", "x");
    ASSERT_TRUE(NextChange(seen));

    // A subfolder moved out of the tree is no longer watched.
    TempDir outside;
    fs::rename(dir / "renamed", outside / "gone");
    ASSERT_TRUE(NextChange(changes));
    loop->RunFor(60);
    const int afterMove = changes;
    WriteFile(outside / "gone" / "b" / "c" / "outside.txt", "x");
    loop->RunFor(100);
    EXPECT_EQ(changes, afterMove);
    EXPECT_EQ(monitor->WatchedFolderCount(), 4u);
}

TEST_F(FolderMonitorTest, AFolderRemovedAndMadeAgainIsStillWatched)
{
    const fs::path folder = dir / "queue";
    fs::create_directories(folder / "inner");
    Watch(folder, 20);
    ASSERT_TRUE(monitor->IsWatchingFolder());

    fs::remove_all(folder);
    ASSERT_TRUE(NextChange(0)); // the removal is a change
    ASSERT_TRUE(loop->RunUntil([&] { return !monitor->IsWatchingFolder(); }, kWait));

    fs::create_directories(folder);
    ASSERT_TRUE(loop->RunUntil([&] { return monitor->IsWatchingFolder(); }, kWait));
    ASSERT_TRUE(NextChange(1)); // so is its return
    loop->RunFor(60);
    const int seen = changes;
    WriteFile(folder / "after.txt", "x");
    ASSERT_TRUE(NextChange(seen));

    // Removed together with its parent, then made again.
    fs::remove_all(dir / "queue");
    ASSERT_TRUE(loop->RunUntil([&] { return !monitor->IsWatchingFolder(); }, kWait));
    fs::create_directories(folder / "x");
    ASSERT_TRUE(loop->RunUntil([&] { return monitor->IsWatchingFolder(); }, kWait));
    loop->RunFor(60);
    const int again = changes;
    WriteFile(folder / "x" / "later.txt", "x");
    ASSERT_TRUE(NextChange(again));
}

TEST_F(FolderMonitorTest, AFolderThatDoesNotExistYetIsTakenUpWhenMade)
{
    const fs::path folder = dir / "not" / "yet";
    Watch(folder, 20);
    EXPECT_FALSE(monitor->IsWatchingFolder());
    // Unrelated entries beside the way down change nothing.
    WriteFile(dir / "other.txt", "x");
    loop->RunFor(60);
    EXPECT_EQ(changes, 0);

    fs::create_directories(folder);
    ASSERT_TRUE(NextChange(0));
    EXPECT_TRUE(monitor->IsWatchingFolder());
    loop->RunFor(60);
    const int seen = changes;
    WriteFile(folder / "f.txt", "x");
    ASSERT_TRUE(NextChange(seen));

    // A file where the folder should be: waited for until it is a folder.
    const fs::path blocked = dir / "blocked";
    WriteFile(blocked, "not a folder");
    LJXFolderMonitor waiting(blocked.string(), 20, [] {});
    EXPECT_FALSE(waiting.IsWatchingFolder());
    fs::remove(blocked);
    fs::create_directories(blocked);
    ASSERT_TRUE(loop->RunUntil([&] { return waiting.IsWatchingFolder(); }, kWait));
}

TEST_F(FolderMonitorTest, NothingIsReportedAfterTheMonitorIsGone)
{
    Watch(dir.Path(), 30);
    WriteFile(dir / "f.txt", "x");
    loop->RunPending(); // the change is seen and its window opened
    monitor.reset();
    loop->RunFor(120);
    EXPECT_EQ(changes, 0);

    // Destroyed by its own report.
    monitor = std::make_unique<LJXFolderMonitor>(dir.Str(), 10, [this] {
        ++changes;
        monitor.reset();
    });
    WriteFile(dir / "g.txt", "x");
    ASSERT_TRUE(NextChange(0));
    EXPECT_EQ(monitor, nullptr);
}

TEST_F(FolderMonitorTest, ReportsArriveOnTheThreadThatMadeTheMonitor)
{
    std::atomic<bool> ready{false};
    std::thread::id reportedOn;
    bool reported = false;
    std::thread worker([&] {
        LJXFolderMonitor own(dir.Str(), 10, [&] {
            reportedOn = std::this_thread::get_id();
            reported = true;
        });
        ready = true;
        CJXRunLoop::GetCurrent()->RunUntil([&] { return reported; }, kWait);
    });
    const std::thread::id workerId = worker.get_id();
    while (!ready)
        std::this_thread::yield();
    WriteFile(dir / "from-main.txt", "x");
    // The main loop does not carry the worker's watch.
    loop->RunFor(30);
    worker.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(reportedOn, workerId);
}

// Every watch of a thread shares one inotify instance: a desktop session
// shares a small per-user limit of them with every other program. Watches of
// one folder, of nested folders and of a folder still missing stay apart.
TEST_F(FolderMonitorTest, TheWatchesOfAThreadShareOneNotifyInstance)
{
    const int before = NotifyInstances();
    fs::create_directories(dir / "a" / "inner");
    fs::create_directories(dir / "b");
    std::vector<int> counts(5, 0);
    std::vector<std::unique_ptr<LJXFolderMonitor>> monitors;
    const fs::path folders[] = {dir.Path(), dir / "a", dir / "a", dir / "b", dir / "later"};
    for (size_t i = 0; i < 5; ++i)
        monitors.push_back(std::make_unique<LJXFolderMonitor>(folders[i].string(), 20, [&counts, i] { ++counts[i]; }));
    EXPECT_EQ(NotifyInstances(), before + 1);

    auto settle = [&] {
        loop->RunFor(80);
        std::fill(counts.begin(), counts.end(), 0);
    };
    WriteFile(dir / "a" / "inner" / "f.txt", "x");
    ASSERT_TRUE(loop->RunUntil([&] { return counts[0] && counts[1] && counts[2]; }, kWait));
    loop->RunFor(80);
    EXPECT_EQ(counts[3], 0);
    settle();

    // One of the two watches of "a" goes; the other still hears.
    monitors[1].reset();
    WriteFile(dir / "a" / "g.txt", "x");
    ASSERT_TRUE(loop->RunUntil([&] { return counts[2] > 0; }, kWait));
    settle();

    // The missing folder is taken up when made, beside the tree watch of
    // its parent; a removed subfolder leaves the parent's watch working.
    fs::create_directories(dir / "later");
    ASSERT_TRUE(loop->RunUntil([&] { return monitors[4]->IsWatchingFolder() && counts[4] > 0; }, kWait));
    settle();
    fs::remove_all(dir / "b");
    ASSERT_TRUE(loop->RunUntil([&] { return counts[0] && counts[3]; }, kWait));
    settle();
    WriteFile(dir / "later" / "h.txt", "x");
    ASSERT_TRUE(loop->RunUntil([&] { return counts[0] && counts[4]; }, kWait));

    monitors.clear();
    EXPECT_EQ(NotifyInstances(), before);
}

// Where no inotify instance can be had (the per-user limit is reached), a
// watch polls its folder at its latency instead, and says so once.
TEST_F(FolderMonitorTest, AWatchThatCannotStartPollsTheFolder)
{
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    JXDirectoryWatcherSetNotifyStart(&RefuseNotify);
    const fs::path folder = dir / "queue";
    Watch(folder, 20);
    JXDirectoryWatcherSetNotifyStart(nullptr);
    EXPECT_TRUE(monitor->IsPolling());

    fs::create_directories(folder / "sub");
    ASSERT_TRUE(NextChange(0));
    loop->RunFor(60);
    int seen = changes;
    WriteFile(folder / "sub" / "item.phdx", "<a/>");
    ASSERT_TRUE(NextChange(seen));
    loop->RunFor(60);
    seen = changes;
    // Reading changes nothing; writing in place does.
    EXPECT_EQ(PackhallTest::ReadFile(folder / "sub" / "item.phdx"), "<a/>");
    loop->RunFor(100);
    EXPECT_EQ(changes, seen);
    { std::ofstream out((folder / "sub" / "item.phdx").string(), std::ios::app); out << "<b/>"; }
    ASSERT_TRUE(NextChange(seen));
    seen = changes;
    fs::remove_all(folder);
    ASSERT_TRUE(NextChange(seen));
    JXLogSetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("polling"), std::string::npos) << lines[0];

    monitor.reset();
    seen = changes;
    fs::create_directories(folder);
    loop->RunFor(100);
    EXPECT_EQ(changes, seen);
}

// A subfolder the user may not read (another user's private folder in a
// shared folder) holds nothing the user could see: the watch passes it by
// without a warning and still reports changes around it.
TEST_F(FolderMonitorTest, ASubfolderTheUserMayNotReadIsPassedByQuietly)
{
    PackhallTest::ShareFolder(dir.Path());
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        const fs::path shared = dir / "shared";
        if (::mkdir(shared.c_str(), 0755) != 0 || ::mkdir((shared / "private").c_str(), 0700) != 0 ||
            ::mkdir((shared / "private" / "inside").c_str(), 0700) != 0 ||
            ::chmod((shared / "private").c_str(), 0) != 0)
            return false;
        // A thread of its own: a fresh run loop and notify instance in the
        // child.
        bool quiet = false;
        bool reported = false;
        std::thread([&] {
            std::vector<std::string> lines;
            JXLogSetSink([&](EJXLogLevel level, const std::string& line) {
                if (level == EJXLogLevel::Error || level == EJXLogLevel::Warning)
                    lines.push_back(line);
            });
            CJXRunLoop* own = CJXRunLoop::GetCurrent();
            int seen = 0;
            LJXFolderMonitor watch(shared.string(), 20, [&] { ++seen; });
            WriteFile(shared / "item.phdx", "<a/>");
            reported = own->RunUntil([&] { return seen > 0; }, kWait);
            JXLogSetSink(nullptr);
            quiet = lines.empty();
            for (const std::string& line : lines)
                std::fprintf(stderr, "logged: %s\n", line.c_str());
        }).join();
        return quiet && reported;
    }));
}
