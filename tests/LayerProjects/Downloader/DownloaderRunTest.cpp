// The agent's life: single instance, offline mode, the account checks with
// the connect-to-account notice, the back-off on the test clock, and resume
// after a server that drops or stalls the connection.

#include "DownloaderFixture.h"

#include "Jovix/JXLog.h"
#include "Model/PHPackageRecord.h"

#include <fcntl.h>
#include <unistd.h>

using namespace DownloaderTesting;
using PackhallTest::LoopbackReply;
using Packhall::IPreferencesManager;

namespace {

const char kConnectNotice[] = "KVPHwnd KVPH_SHOWCONNECTTOACCAUNTMSG";

// Another member's empty file at `path`, in its folder shared for the test
// (as his own install, killed midway, leaves an item's install marker).
bool PlantOtherUsersFile(const fs::path& path)
{
    PackhallTest::ShareFolder(path.parent_path());
    return PackhallTest::AsOtherUser([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    });
}

} // namespace

using DownloaderRunTest = DownloaderFixture;

TEST_F(DownloaderRunTest, BackOffRowsFollowTheTable)
{
    // Failed cycle n waits after it; the counter holds n - 1 then.
    auto wait = [](std::uint32_t failedCycle) {
        return Packhall::ChooseBackOffRow(failedCycle - 1).delay.total_seconds();
    };
    for (std::uint32_t n = 1; n <= 4; ++n)
        EXPECT_EQ(wait(n), 5) << n;
    for (std::uint32_t n = 5; n <= 21; ++n)
        EXPECT_EQ(wait(n), 5 * (static_cast<long>(n) - 3)) << n;
    for (std::uint32_t n : {22u, 30u, 1000u, 18144u, 4000000000u})
        EXPECT_EQ(wait(n), 95) << n;
    EXPECT_TRUE(Packhall::is_dotfile("/a/.b"));
    EXPECT_FALSE(Packhall::is_dotfile("/a/b.c"));
    EXPECT_FALSE(Packhall::is_dotfile("/a/.b/"));
    EXPECT_FALSE(Packhall::is_dotfile(""));
}

TEST_F(DownloaderRunTest, ASecondCopyEndsAtOnceWithoutStartingTheInstaller)
{
    Queue("A");
    AddPackage("A", PackageBytes(500));
    // The running copy's lock lies in the shared product folder.
    Packhall::Linux::CQueueProgramLock running("KVPHdwnld");
    ASSERT_TRUE(running.Take());

    App().Run();
    running.Release();
    EXPECT_TRUE(m_sleeps.empty());
    EXPECT_TRUE(Sent("/2013/log.php").empty());
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"A.phdx"});
    EXPECT_TRUE(ReadReportsNow().empty());
}

TEST_F(DownloaderRunTest, OfflineModeRunsNoCycle)
{
    SaveAccount(kHdi, kShdi, IPreferencesManager::timeOfflineInterval);
    Queue("A");
    App().Run();
    EXPECT_EQ(m_sleeps, std::vector<long>{1});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHinst"});
    EXPECT_TRUE(Sent("/2013/log.php").empty());
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"A.phdx"}) << "offline mode cancels nothing at start";
}

TEST_F(DownloaderRunTest, AnEmptyQueueIsOneCycle)
{
    App().Run();
    EXPECT_EQ(m_sleeps, std::vector<long>{1});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHinst"});
}

TEST_F(DownloaderRunTest, AHelpDeskIdMarkedUnusableCancelsTheQueueWithoutNotice)
{
    SaveAccount(";;;HDI", kShdi);
    Queue("A");
    StartWindow();
    App().Run();
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Started(2), Sorted({kAllCancelled, "KVPHinst"}));
    EXPECT_TRUE(Sent("/2013/log.php").empty());
}

// Without an account the user's queue is emptied, and said so: a log line,
// a notice to the user (whose click opens the account page) and, when the
// window runs, its offer to connect the account.
TEST_F(DownloaderRunTest, AMissingAccountEmptiesTheQueueWithALogLineANoticeAndTheWindowsOffer)
{
    SaveAccount(kHdi, "");
    Queue("A");
    Queue("B");
    StartWindow();
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    App().Run();
    JXLogSetSink(nullptr);
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Started(4), Sorted({kAllCancelled, kConnectNotice, "KVPHbln", "KVPHinst"}));
    const auto emptied = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("no account") != std::string::npos && line.find("2 queued items") != std::string::npos;
    });
    EXPECT_EQ(emptied, 1) << ::testing::PrintToString(lines);
    ASSERT_EQ(BalloonTexts().size(), 1u);
    EXPECT_NE(BalloonText().find("Downloads cancelled."), std::string::npos) << BalloonText();
    EXPECT_NE(BalloonText().find("2 solutions were removed from the download queue"), std::string::npos)
        << BalloonText();
    EXPECT_NE(BalloonText().find("url=\"kestrovaph:ph_browse;KVPH_ACCOUNT\""), std::string::npos) << BalloonText();

    // Only other files queued: no notice, and they stay.
    PackhallTest::RemoveNotices(Packhall::PathManager::ProvideUserNoticesDirectory());
    PackhallTest::WriteDescriptor(Selected() / "B.xml", {PackhallTest::CatalogueItem("B", "1.0")});
    App().Run();
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"B.xml"});
    EXPECT_EQ(Started(2), Sorted({kAllCancelled, "KVPHinst"}));
    EXPECT_TRUE(BalloonTexts().empty());
}

TEST_F(DownloaderRunTest, FailedCyclesWaitLongerAndLongerAndASuccessStartsTheTableAgain)
{
    // A queued item whose package the server fails to send fails every
    // cycle. After the 23rd wait another item is queued: the next cycle
    // brings it, yet fails, and waits as after a first failure. After the
    // 24th wait the failing item goes, and the next cycle ends the agent.
    AddPackage("Bad", PackageBytes(800));
    LoopbackReply failure;
    failure.status = 500;
    failure.reason = "Server Error";
    failure.body = "failed";
    Server().Script("/packages/Bad.zip", failure, 1000);
    Queue("Bad");
    AddPackage("A", PackageBytes(700));
    m_onSleep = [](size_t sleeps) {
        if (sleeps == 23)
            Queue("A");
        if (sleeps == 24)
            boost::filesystem::remove(Selected() / "Bad.phdx");
    };
    App().Run();

    std::vector<long> expected = {5, 5, 5, 5};
    for (long n = 5; n <= 21; ++n)
        expected.push_back(5 * (n - 3));
    expected.insert(expected.end(), {95, 95, 5, 1});
    EXPECT_EQ(m_sleeps, expected);
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHinst", "KVPHinst"}));
    size_t requestsOfA = 0;
    for (const auto& request : Sent("/2013/download.php"))
        requestsOfA += PackhallTest::CatalogueServer::Form(request)["code"] == "A";
    EXPECT_EQ(requestsOfA, 1u);
}

TEST_F(DownloaderRunTest, TheAgentGivesUpAfterTheRetryLimit)
{
    // A link another member put in place of the download queue is never
    // followed: every cycle fails, without any request to the server, and
    // the log says why once.
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directory(elsewhere);
    PackhallTest::WriteDescriptor(elsewhere / "A.phdx", {PackhallTest::CatalogueItem("A", "1.0")});
    const fs::path selected = Selected();
    fs::remove_all(selected);
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), selected.c_str()));
    size_t lines = 0;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        lines += line.find("cannot be opened") != std::string::npos;
    });
    App().Run();
    JXLogSetSink(nullptr);
    fs::remove(selected);
    ASSERT_EQ(m_sleeps.size(), Packhall::kRetryLimit + 2);
    EXPECT_EQ(m_sleeps[Packhall::kRetryLimit], 95);
    EXPECT_EQ(m_sleeps.back(), 1);
    EXPECT_EQ(m_app->retryCounter, Packhall::kRetryLimit + 1);
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(Sent("/2013/log.php").empty());
    EXPECT_EQ(Names(elsewhere), std::vector<std::string>{"A.phdx"});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHinst"});
}

TEST_F(DownloaderRunTest, AnItemAnotherProcessHoldsWaitsBehindTheFreeOnesThenIsPostponedAndTheUserIsToldOnce)
{
    // Another member's process holds the lock of one item: the one the
    // queue lists first, so that it would come first. The other is free.
    AddPackage("A", PackageBytes(600));
    AddPackage("B", PackageBytes(700));
    Queue("A");
    Queue("B");
    std::vector<std::string> listed;
    ASSERT_TRUE(CJXSharedFolder::Open(Selected()).List(listed));
    ASSERT_EQ(listed.size(), 2u);
    const std::string heldCode = listed[0].substr(0, 1), freeCode = heldCode == "A" ? "B" : "A";
    PackhallTest::LockHeldByChild held(heldCode, true);
    ASSERT_TRUE(held.Held());
    const pid_t holder = held.Pid();
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find("item " + heldCode + " ") != std::string::npos)
            lines.push_back(line);
    });
    // The holder lets go ten minutes (on the test clock) after the user was
    // told.
    bool freeArrivedFirst = false;
    size_t releasedAfter = 0;
    ptime told;
    m_onSleep = [&](size_t sleeps) {
        if (sleeps == 1)
            freeArrivedFirst = fs::exists(Downloaded() / (freeCode + ".zip"));
        if (told.is_not_a_date_time() && !BalloonTexts().empty())
            told = m_now;
        if (releasedAfter == 0 && !told.is_not_a_date_time() && m_now - told >= boost::posix_time::minutes(10)) {
            held.Release();
            releasedAfter = sleeps;
        }
    };
    App().Run();
    m_onSleep = nullptr;
    JXLogSetSink(nullptr);

    // The free item came before any wait. Each try of the held one looks
    // at its lock every second for a minute; the two tries of the first
    // cycle (the free item's arrival brings a second pass) fail it, the try
    // of the next one postpones it.
    EXPECT_TRUE(freeArrivedFirst);
    std::vector<long> expected(Packhall::kItemLockWaitSeconds * 2, 1);
    expected.push_back(5);
    expected.insert(expected.end(), Packhall::kItemLockWaitSeconds, 1);
    ASSERT_GT(m_sleeps.size(), expected.size());
    EXPECT_EQ(std::vector<long>(m_sleeps.begin(), m_sleeps.begin() + expected.size()), expected);
    // Then its lock is looked at again on the postponed back-off, without a
    // minute's wait or a word each time, and the item comes within a few
    // minutes of its lock being free; the run ends.
    ASSERT_GT(releasedAfter, expected.size());
    long afterRelease = 0;
    for (size_t i = expected.size(); i < m_sleeps.size(); ++i) {
        EXPECT_LE(m_sleeps[i], Packhall::Linux::kPostponedWaitStep) << i;
        if (i >= releasedAfter)
            afterRelease += m_sleeps[i];
    }
    EXPECT_LE(afterRelease, 3 * 60);
    EXPECT_EQ(m_sleeps.back(), 1);
    // What holds it, named, in the log and in the one notice with what an
    // administrator can do.
    const std::string holderText = "is held by process " + std::to_string(holder) + " (";
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(holderText), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("tried again at the next cycle"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("after 3 waits: it stays queued and its lock is looked at again"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("free again"), std::string::npos) << lines[2];
    ASSERT_EQ(BalloonTexts().size(), 1u);
    const std::string notice = BalloonText();
    EXPECT_NE(notice.find("Download postponed."), std::string::npos) << notice;
    EXPECT_NE(notice.find(heldCode + " " + holderText), std::string::npos) << notice;
    EXPECT_NE(notice.find("downloaded by itself once it is free"), std::string::npos) << notice;
    EXPECT_NE(notice.find("An administrator can end process " + std::to_string(holder)), std::string::npos)
        << notice;
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip", "B.phdx", "B.zip"}));
    EXPECT_EQ(Started(4), (std::vector<std::string>{"KVPHbln", "KVPHinst", "KVPHinst", "KVPHinst"}));
}

// A member holds the whole item lock file with an ordinary lock of his for
// half an hour: every queued item of the other user is postponed, each told
// once; once he lets go, the user's run takes them up by itself.
TEST_F(DownloaderRunTest, AMemberHoldingTheWholeLockFileKeepsTheQueueBackOnlyUntilHeLetsGo)
{
    AddPackage("A", PackageBytes(600));
    AddPackage("B", PackageBytes(700));
    Queue("A");
    Queue("B");
    PackhallTest::LockHeldByChild held("A", true, true);
    ASSERT_TRUE(held.Held());
    ptime told, released;
    m_onSleep = [&](size_t) {
        if (told.is_not_a_date_time() && BalloonTexts().size() == 2)
            told = m_now;
        if (released.is_not_a_date_time() && !told.is_not_a_date_time()
            && m_now - told >= boost::posix_time::minutes(30)) {
            held.Release();
            released = m_now;
        }
    };
    App().Run();
    m_onSleep = nullptr;

    ASSERT_FALSE(released.is_not_a_date_time()) << "the run ended with the items still held";
    EXPECT_LE(m_now - released, boost::posix_time::minutes(3));
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip", "B.phdx", "B.zip"}));
    const std::vector<std::string> notices = BalloonTexts();
    ASSERT_EQ(notices.size(), 2u);
    for (const std::string& notice : notices)
        EXPECT_NE(notice.find("Download postponed."), std::string::npos) << notice;
}

// Another member keeps a file of his at the name of the item's install
// marker (as his own install, killed midway, would leave it): the item waits
// behind it, is told once, and comes in the same run once the file is gone.
TEST_F(DownloaderRunTest, AnItemThatWaitsBehindAnotherUsersFileIsToldOnceAndComesOnceItGoes)
{
    AddPackage("A", PackageBytes(600));
    Queue("A");
    const fs::path marker = Installed() / "~A.phdx";
    ASSERT_TRUE(PlantOtherUsersFile(marker));
    const ptime start = m_now;
    std::size_t noticesWhileThere = 0;
    ptime removed;
    m_onSleep = [&](size_t) {
        if (removed.is_not_a_date_time() && m_now - start >= boost::posix_time::minutes(20)) {
            noticesWhileThere = BalloonTexts().size();
            fs::remove(marker);
            removed = m_now;
        }
    };
    App().Run();
    m_onSleep = nullptr;

    ASSERT_FALSE(removed.is_not_a_date_time()) << "the run ended with the item still waiting";
    EXPECT_LE(m_now - removed, boost::posix_time::minutes(3));
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    EXPECT_EQ(noticesWhileThere, 1u);
    const std::string notice = BalloonText();
    EXPECT_NE(notice.find("Download postponed."), std::string::npos) << notice;
    EXPECT_NE(notice.find("A waits for another user"), std::string::npos) << notice;
    EXPECT_NE(notice.find("(" + marker.string() + " of user "), std::string::npos) << notice;
}

// An item that stays behind another user's file for good is looked at for
// about a day, as the installer looks at its postponed items; then the run
// ends (its user may have left long ago) and the item stays queued for the
// downloader's next start, told once.
TEST_F(DownloaderRunTest, AnItemPostponedForGoodIsLookedAtForAboutADayThenLeftQueued)
{
    AddPackage("A", PackageBytes(600));
    Queue("A");
    const fs::path marker = Installed() / "~A.phdx";
    ASSERT_TRUE(PlantOtherUsersFile(marker));
    // A backstop for a run that would not end: the file goes after three
    // days, so that the run ends with the item downloaded.
    const ptime start = m_now;
    m_onSleep = [&](size_t) {
        if (m_now - start >= boost::posix_time::hours(72))
            fs::remove(marker);
    };
    std::size_t givenUp = 0;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        givenUp += line.find("looked at for a day") != std::string::npos;
    });
    App().Run();
    m_onSleep = nullptr;
    JXLogSetSink(nullptr);

    EXPECT_GE(m_now - start, boost::posix_time::hours(23));
    EXPECT_LE(m_now - start, boost::posix_time::hours(25));
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"A.phdx"});
    EXPECT_EQ(Names(Downloaded()), std::vector<std::string>{});
    EXPECT_EQ(BalloonTexts().size(), 1u);
    EXPECT_EQ(givenUp, 1u);
    EXPECT_EQ(m_sleeps.back(), 1);
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHbln", "KVPHinst"}));
}

// Where the item lock file cannot be used (a FIFO another member made at its
// name where no install made it, or no Locks folder at all), no item waits
// for it: the user is told once for all queued items, they stay queued, and
// once the file can be used again they come in the same run.
TEST_F(DownloaderRunTest, ALockFileThatCannotBeUsedIsNotWaitedForAndIsToldOncePerRun)
{
    const struct {
        const char* name;
        std::function<bool()> spoil;
        const char* why;
    } cases[] = {
        {"a FIFO at the lock file",
         [] {
             fs::create_directories(Product() / "Locks");
             PackhallTest::ShareFolder(Product() / "Locks");
             return PackhallTest::AsOtherUser(
                 [] { return ::mkfifo(Packhall::Linux::ItemLockFile().c_str(), 0600) == 0; });
         },
         "(it is not a regular file)"},
        {"a file at the Locks folder",
         [] {
             fs::remove_all(Product() / "Locks");
             PackhallTest::WriteFile(Product() / "Locks", "not a folder");
             return true;
         },
         "cannot be used ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string code : {"A", "B", "C"}) {
            AddPackage(code, PackageBytes(600, code[0]));
            Queue(code);
        }
        ASSERT_TRUE(c.spoil());
        std::vector<std::string> lines;
        JXLogSetSink([&](EJXLogLevel, const std::string& line) {
            if (line.find("lock file") != std::string::npos)
                lines.push_back(line);
        });
        // The file is mended after a while.
        m_sleeps.clear();
        size_t notices = 0;
        m_onSleep = [&](size_t sleeps) {
            if (sleeps == 20) {
                notices = BalloonTexts().size();
                fs::remove_all(Product() / "Locks");
            }
        };
        App().Run();
        m_onSleep = nullptr;
        JXLogSetSink(nullptr);

        EXPECT_EQ(std::count(m_sleeps.begin(), m_sleeps.end(), 1), 1) << "no wait of a minute, one before the end";
        EXPECT_EQ(notices, 1u);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
        const std::string notice = BalloonText();
        EXPECT_NE(notice.find("The queued solutions cannot be locked: the lock file "
                              + Packhall::Linux::ItemLockFile().string()),
                  std::string::npos)
            << notice;
        EXPECT_NE(notice.find("scripts/install-system"), std::string::npos) << notice;
        EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
        EXPECT_EQ(Names(Downloaded()),
                  (std::vector<std::string>{"A.phdx", "A.zip", "B.phdx", "B.zip", "C.phdx", "C.zip"}));
        Started(4);
        for (const fs::path& folder : {Downloaded(), Temp()})
            PackhallTest::EmptyFolder(folder);
        PackhallTest::RemoveNotices(Packhall::PathManager::ProvideUserNoticesDirectory());
    }
}

// The queued entry of an item waiting for its lock is removed meanwhile
// (another member's program emptied the queue): the item is waited for no
// longer, and the log says that it left the queue, not that it stays queued.
TEST_F(DownloaderRunTest, AnEntryRemovedWhileItsItemWaitsForItsLockIsLoggedAsGone)
{
    AddPackage("A", PackageBytes(600));
    Queue("A");
    PackhallTest::LockHeldByChild held("A", true);
    ASSERT_TRUE(held.Held());
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find("item A ") != std::string::npos)
            lines.push_back(line);
    });
    m_onSleep = [](size_t sleeps) {
        if (sleeps == 30)
            fs::remove(Selected() / "A.phdx");
    };
    App().Run();
    m_onSleep = nullptr;
    JXLogSetSink(nullptr);

    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("its queued entry was removed meanwhile: it is no longer queued"), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("stays queued"), std::string::npos) << lines[0];
    // Not waited for after that: then the run ends.
    EXPECT_EQ(m_sleeps, std::vector<long>(31, 1));
    EXPECT_TRUE(BalloonTexts().empty());
    EXPECT_EQ(Names(Downloaded()), std::vector<std::string>{});
}

TEST_F(DownloaderRunTest, APackageCutOffOrStalledIsResumedWhereItStopped)
{
    const std::string content = PackageBytes(300000, 7);
    PackhallTest::CataloguePackage package = AddPackage("A", content, "A.zip");
    Queue("A");

    // The first transfer breaks off after a third, the second stalls after
    // a few more bytes (the client gives up once the rate stays low for a
    // second).
    IJXHttpSession::SetDefaultTimeouts(5, 1000, 1);
    const size_t third = content.size() / 3;
    const size_t few = 200;
    LoopbackReply head;
    head.AddHeader("Last-Modified", package.lastModified);
    head.AddHeader("Accept-Ranges", "bytes");
    head.body = content;
    LoopbackReply broken = head;
    broken.breakAfter = third;
    LoopbackReply stalled = head;
    stalled.status = 206;
    stalled.reason = "Partial Content";
    stalled.AddHeader("Content-Range", "bytes " + std::to_string(third) + "-" + std::to_string(content.size() - 1) +
                                           "/" + std::to_string(content.size()));
    stalled.body = content.substr(third);
    stalled.stallAfter = few;
    for (const LoopbackReply& reply : {head, broken, head, stalled})
        Server().Script("/packages/A.zip", reply);

    App().Run();
    EXPECT_EQ(m_sleeps, (std::vector<long>{5, 5, 1}));
    const auto gets = [this] {
        std::vector<std::string> ranges;
        for (const auto& request : Sent("/packages/A.zip"))
            if (request.method == "GET")
                ranges.push_back(request.Header("Range"));
        return ranges;
    }();
    EXPECT_EQ(gets, (std::vector<std::string>{"bytes=0-", "bytes=" + std::to_string(third) + "-",
                                              "bytes=" + std::to_string(third + few) + "-"}));
    EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / "A.zip"), content);
    EXPECT_EQ(Packhall::FindPackageRecord(L"A"), Sha256(content));
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Temp()), std::vector<std::string>{});
}

// A package server that takes the request, then sends a byte now and then:
// every try runs out of time (a second below the rate here). After a few
// tries the user is told, once, that the server is too slow; the item keeps
// its place in the queue and comes once the server sends again. The log
// names each try a time-out, not a damaged package.
TEST_F(DownloaderRunTest, ADownloadTheServerTricklesIsToldOnceAsTooSlowAndStaysQueued)
{
    const std::string content = PackageBytes(5000, 3);
    PackhallTest::CataloguePackage package = AddPackage("A", content, "A.zip");
    Queue("A");
    IJXHttpSession::SetDefaultTimeouts(5, 1000, 1);
    struct SRestore {
        ~SRestore() { IJXHttpSession::SetDefaultTimeouts(30, 1, 30); }
    } restore;
    LoopbackReply head;
    head.AddHeader("Last-Modified", package.lastModified);
    head.body = content;
    LoopbackReply trickle = head;
    trickle.chunkSize = 1;
    trickle.chunkDelay = std::chrono::milliseconds(400);
    const int slowTries = Packhall::kSlowTriesBeforeNotice + 2;
    for (int i = 0; i < slowTries; ++i) {
        Server().Script("/packages/A.zip", head);
        Server().Script("/packages/A.zip", trickle);
    }
    bool queuedWhenTold = false;
    size_t notices = 0;
    m_onSleep = [&](size_t) {
        const size_t now = BalloonTexts().size();
        if (now > notices)
            queuedWhenTold = fs::exists(Selected() / "A.phdx");
        notices = now;
    };
    App().Run();
    m_onSleep = nullptr;

    EXPECT_TRUE(queuedWhenTold);
    const std::vector<std::string> told = BalloonTexts();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("Server too slow."), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("took too long to answer"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("stays queued"), std::string::npos) << told[0];
    EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / "A.zip"), content);
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    const std::string log = PackhallTest::ReadFile(Packhall::PathManager::ProvideUserStateDirectory() / "error.log");
    EXPECT_EQ(log.find("File corrupted"), std::string::npos) << log;
    size_t timeOuts = 0;
    for (size_t at = log.find("Timed out after"); at != std::string::npos; at = log.find("Timed out after", at + 1))
        ++timeOuts;
    EXPECT_GE(timeOuts, static_cast<size_t>(slowTries)) << log;
}
