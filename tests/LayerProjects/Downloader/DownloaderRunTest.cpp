// The agent's life: single instance, offline mode, the account checks with
// the connect-to-account notice, the back-off on the test clock, and resume
// after a server that drops or stalls the connection.

#include "DownloaderFixture.h"

#include "Model/PHPackageRecord.h"

#include <unistd.h>

using namespace DownloaderTesting;
using PackhallTest::LoopbackReply;
using Packhall::IPreferencesManager;

namespace {

const char kConnectNotice[] = "KVPHwnd KVPH_SHOWCONNECTTOACCAUNTMSG";
const char kAllCancelled[] = "KVPHwnd KVPH_CANCELALLDOWNLOADS";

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

TEST_F(DownloaderRunTest, AMissingAccountAsksTheWindowToOfferTheAccountWhenItemsWereQueued)
{
    SaveAccount(kHdi, "");
    Queue("A");
    StartWindow();
    App().Run();
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Started(3), Sorted({kAllCancelled, kConnectNotice, "KVPHinst"}));

    // Only other files queued: no notice, and they stay.
    PackhallTest::WriteDescriptor(Selected() / "B.xml", {PackhallTest::CatalogueItem("B", "1.0")});
    App().Run();
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"B.xml"});
    EXPECT_EQ(Started(2), Sorted({kAllCancelled, "KVPHinst"}));
}

TEST_F(DownloaderRunTest, FailedCyclesWaitLongerAndLongerAndASuccessStartsTheTableAgain)
{
    // A download in progress whose item another process holds fails every
    // cycle. After the 23rd wait an item is queued: the next cycle brings
    // it, yet fails, and waits as after a first failure. After the 24th wait
    // the held item goes, and the next cycle ends the agent.
    PackhallTest::WriteDescriptor(Downloaded() / "~Held.phdx", {PackhallTest::CatalogueItem("Held", "1.0")});
    Packhall::Linux::CSharedLock held;
    ASSERT_EQ(held.Take(Packhall::Linux::ItemLockName("Held")), Packhall::Linux::CSharedLock::EResult_t::Acquired);
    AddPackage("A", PackageBytes(700));
    m_onSleep = [](size_t sleeps) {
        if (sleeps == 23)
            Queue("A");
        if (sleeps == 24)
            boost::filesystem::remove(Downloaded() / "~Held.phdx");
    };
    App().Run();

    std::vector<long> expected = {5, 5, 5, 5};
    for (long n = 5; n <= 21; ++n)
        expected.push_back(5 * (n - 3));
    expected.insert(expected.end(), {95, 95, 5, 1});
    EXPECT_EQ(m_sleeps, expected);
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    EXPECT_EQ(Started(2), (std::vector<std::string>{"KVPHinst", "KVPHinst"}));
    EXPECT_EQ(Sent("/2013/download.php").size(), 1u);
}

TEST_F(DownloaderRunTest, TheAgentGivesUpAfterTheRetryLimit)
{
    // A download in progress whose item another process holds fails every
    // cycle without any request to the server.
    PackhallTest::WriteDescriptor(Downloaded() / "~Held.phdx", {PackhallTest::CatalogueItem("Held", "1.0")});
    Packhall::Linux::CSharedLock held;
    ASSERT_EQ(held.Take(Packhall::Linux::ItemLockName("Held")), Packhall::Linux::CSharedLock::EResult_t::Acquired);
    PackhallTest::WriteFile(Selected() / "junk.phdx", "not a document");
    App().Run();
    ASSERT_EQ(m_sleeps.size(), Packhall::kRetryLimit + 2);
    EXPECT_EQ(m_sleeps[Packhall::kRetryLimit], 95);
    EXPECT_EQ(m_sleeps.back(), 1);
    EXPECT_EQ(m_app->retryCounter, Packhall::kRetryLimit + 1);
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"junk.phdx"});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHinst"});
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
