// One download cycle against the loopback catalogue server, for every way a
// queued item can end: files left in each queue folder, the status file, the
// balloon, the alert and the programs started.

#include "DownloaderFixture.h"

#include "Jovix/JXLog.h"
#include "Model/PHPackageRecord.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"

#include "support/SmallVolume.h"

#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace DownloaderTesting;
using PackhallTest::CatalogueServer;
using PackhallTest::LoopbackReply;

namespace {

LoopbackReply Failure(int status, const std::string& action = "")
{
    LoopbackReply reply;
    reply.status = status;
    reply.reason = status == 403 ? "Forbidden" : "Server Error";
    reply.body = "failed";
    if (!action.empty())
        reply.AddHeader("x-kvph-action", action);
    return reply;
}

struct CycleCase {
    const char* name;
    std::vector<std::string> queued;  // codes queued as <code>.phdx
    std::function<void(DownloaderFixture&)> prepare;
    bool window;                       // the window application runs
    bool cycleResult;
    std::vector<std::string> selected;
    std::vector<std::string> downloaded;
    std::string status;                // status file code, "" for none
    std::string balloon;               // text in the balloon, "" for none
    std::string alert;                 // text in the alert record, "" for none
    std::vector<std::string> started;  // programs started, sorted
};

const char kFailed[] = "Internet connection failed.";
const char kNotFound[] = "Solution not found.";

// Leaves the packages as they are.
void AddBoth(DownloaderFixture&)
{
}

std::vector<CycleCase> Cases()
{
    auto script = [](const char* path, LoopbackReply reply) {
        return [=](DownloaderFixture&) { DownloaderFixture::Server().Script(path, reply, 2); };
    };
    return {
        {"BothArrive", {"A", "B"}, AddBoth, false, true, {}, {"A.phdx", "A.tgz", "B.phdx", "B.zip"}, "", "", "",
         {"KVPHinst", "KVPHinst"}},
        {"AccountRejected", {"A", "B"}, script("/2013/log.php", CatalogueServer::MarkedReply(403, "Account rejected")),
         true, false, {}, {}, "BA", "Account rejected", "", {kAllCancelled, "KVPHbln"}},
        {"AuthorizationForbidden", {"A", "B"}, script("/2013/log.php", Failure(403)), true, false, {}, {}, "BA",
         "Internet connection blocked.", "", {kAllCancelled, "KVPHbln"}},
        // The server account refused: said as such, with the file to look at.
        {"AccountRefused", {"A", "B"}, script("/2013/log.php", Failure(401)), true, false, {}, {}, "SA",
         "The account was not accepted.", "", {kAllCancelled, "KVPHbln"}},
        {"AuthorizationCancelCurrent", {"A", "B"}, script("/2013/log.php", Failure(500, "Cancel current")), true,
         false, {}, {}, "BA", kFailed, "",
         {"KVPHbln", "KVPHbln", "KVPHwnd KVPH_CANCELDOWNLOAD=A", "KVPHwnd KVPH_CANCELDOWNLOAD=B"}},
        {"AuthorizationCancelAll", {"A", "B"}, script("/2013/log.php", Failure(500, "Cancel all")), true, false, {},
         {}, "BA", kFailed, "", {kAllCancelled, "KVPHbln"}},
        {"AuthorizationFails", {"A", "B"}, script("/2013/log.php", Failure(500)), true, false, {}, {}, "UE", kFailed,
         "", {kAllCancelled, "KVPHbln"}},
        {"PackageNotFound", {"N", "B"}, AddBoth, true, false, {}, {"B.phdx", "B.zip"}, "", "", kNotFound,
         {"KVPHinst", "KVPHwnd KVPH_CANCELDOWNLOAD=N"}},
        {"DownloadForbidden", {"A", "B"}, script("/2013/download.php", Failure(403)), true, false, {}, {}, "NE", "",
         kNotFound, {kAllCancelled}},
        {"DiskFull", {"A", "B"},
         [](DownloaderFixture& f) {
             f.FreeSpace([](std::int64_t, const boost::filesystem::path&) {
                 Packhall::PHClientTypes::Result_t full(Packhall::PHClientTypes::ResultDiskFull);
                 full.httpStatus = 4096;
                 full.hostHeader = L"/";
                 return full;
             });
         },
         true, false, {}, {}, "DE", "Disk space error.", "", {kAllCancelled, "KVPHbln"}},
        {"LongerThanAnnouncedDropsTheItemAndItsPartialFile", {"A"},
         [](DownloaderFixture&) {
             PackhallTest::CataloguePackage longer;
             longer.code = "A";
             longer.content = PackageBytes(3000, 1);
             longer.announcedLength = 100;
             longer.acceptRanges = false;
             DownloaderFixture::Server().AddPackage(longer);
         },
         true, false, {}, {}, "UE", kFailed, "", {"KVPHbln", "KVPHwnd KVPH_CANCELDOWNLOAD=A"}},
        {"DownloadCancelCurrent", {"A", "B"}, script("/2013/download.php", Failure(500, "Cancel current")), true,
         false, {}, {}, "NE", kFailed, "",
         {"KVPHbln", "KVPHbln", "KVPHwnd KVPH_CANCELDOWNLOAD=A", "KVPHwnd KVPH_CANCELDOWNLOAD=B"}},
        {"DownloadCancelAll", {"A", "B"}, script("/2013/download.php", Failure(500, "Cancel all")), true, false, {},
         {}, "NE", kFailed, "", {kAllCancelled, "KVPHbln"}},
        {"DownloadFailsAndStaysQueued", {"A", "B"}, script("/2013/download.php", Failure(500)), true, false,
         {"A.phdx", "B.phdx"}, {}, "NE", "", "", {}},
    };
}

void PrintTo(const CycleCase& c, std::ostream* out)
{
    *out << c.name;
}

class DownloadCycleTest : public DownloaderFixture, public ::testing::WithParamInterface<CycleCase> {
};

} // namespace

TEST_P(DownloadCycleTest, FilesStatusNoticesAndStarts)
{
    const CycleCase& c = GetParam();
    AddPackage("A", PackageBytes(3000, 1), "A v1.tgz");
    AddPackage("B", PackageBytes(2000, 2), "b.pkg;rm");
    for (const std::string& code : c.queued)
        Queue(code);
    Packhall::CPHDownloaderApp& app = App();
    c.prepare(*this);
    if (c.window)
        StartWindow();

    EXPECT_EQ(app.DownloadSelectedAndStartInstaller(), c.cycleResult);
    EXPECT_EQ(Names(Selected()), c.selected);
    EXPECT_EQ(Names(Downloaded()), c.downloaded);
    EXPECT_EQ(StatusCode(), c.status);
    if (c.balloon.empty())
        EXPECT_EQ(BalloonText(), "");
    else
        EXPECT_NE(BalloonText().find(c.balloon), std::string::npos) << BalloonText();
    if (c.alert.empty())
        EXPECT_EQ(Alerts(), "");
    else
        EXPECT_NE(Alerts().find(c.alert), std::string::npos) << Alerts();
    EXPECT_EQ(Started(c.started.size()), Sorted(c.started));

    // A package that arrived is whole and recorded for this user; an item
    // that was dropped leaves no partial file behind.
    for (const std::string& name : c.downloaded) {
        if (name.find(".phdx") != std::string::npos)
            continue;
        const std::string code = name.substr(0, 1);
        const std::string content = PackageBytes(code == "A" ? 3000 : 2000, code == "A" ? 1 : 2);
        EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / name), content) << name;
        EXPECT_EQ(Packhall::FindPackageRecord(CJXString::FromUTF8String(code.c_str())), Sha256(content)) << name;
    }
    if (c.selected.empty()) {
        EXPECT_EQ(Names(Temp()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadCycleTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(DownloaderFixture, OnlyDocumentsWithASafeCodeAreTakenAndTheEntryTakenLeavesSelected)
{
    AddPackage("A", PackageBytes(1500), "");
    AddPackage("B", PackageBytes(1500), "");
    // Any name holding an item document is taken; its code comes from the
    // document. Names beginning with "." are never taken. Codes that would
    // leave their folder and files that are no documents are set aside, and
    // the user is told.
    Queue("A", "a-request.xml");
    Queue("B", ".hidden.phdx");
    Queue("..", "up.phdx");
    Queue("x/y", "slash.phdx");
    Queue("", "empty.phdx");
    PackhallTest::WriteFile(Selected() / "junk.phdx", "not a document");
    boost::filesystem::create_directory(Selected() / "folder.phdx");

    EXPECT_TRUE(App().DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Names(Selected()), (std::vector<std::string>{".hidden.phdx", "folder.phdx"}));
    std::vector<std::string> rejected;
    for (const std::string& name : Names(Product() / "Rejected"))
        rejected.push_back(name.substr(0, name.find(".phdx") + 5));
    EXPECT_EQ(rejected, (std::vector<std::string>{"empty.phdx", "junk.phdx", "slash.phdx", "up.phdx"}));
    // Each is told in a notice of its own: none replaces another while no
    // agent reads them.
    const std::vector<std::string> notices = BalloonTexts();
    ASSERT_EQ(notices.size(), 4u);
    std::vector<std::string> told;
    for (const std::string& notice : notices) {
        EXPECT_NE(notice.find("in the download queue cannot be read and was set aside"), std::string::npos) << notice;
        for (const char* name : {"empty.phdx", "junk.phdx", "slash.phdx", "up.phdx"})
            if (notice.find(name) != std::string::npos)
                told.push_back(name);
    }
    EXPECT_EQ(Sorted(told), (std::vector<std::string>{"empty.phdx", "junk.phdx", "slash.phdx", "up.phdx"}));
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    EXPECT_EQ(Sorted(PackhallTest::TakeStartedPrograms(m_reports, 5)),
              (std::vector<std::string>{"KVPHbln", "KVPHbln", "KVPHbln", "KVPHbln", "KVPHinst"}));
    EXPECT_EQ(Sent("/2013/download.php").size(), 1u);

    // The next cycle takes nothing again.
    EXPECT_TRUE(m_app->DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Sent("/2013/download.php").size(), 1u);
    EXPECT_EQ(Names(Product() / "Rejected").size(), 4u);
}

// A queued descriptor is a copy of the catalogue's, which any member may
// write: it is read as any descriptor is, and one of more elements than a
// descriptor may hold (a few hundred kilobytes of empty elements beside a
// real item) is set aside and told like any unreadable one.
TEST_F(DownloaderFixture, AQueuedDescriptorOfMoreElementsThanADescriptorHoldsIsSetAside)
{
    AddPackage("A", PackageBytes(1500), "");
    std::string padding;
    for (std::size_t i = 0; i <= Packhall::SSharedFileLimits::ElementsOf(Packhall::SSharedFileLimits::kDescriptor); ++i)
        padding += "<a/>";
    PackhallTest::WriteFile(Selected() / "A.phdx", "<PackhallDocument><Downloads>" +
                                                       PackhallTest::CatalogueItem("A", "1.0").Xml() +
                                                       "</Downloads><More>" + padding + "</More></PackhallDocument>");

    EXPECT_TRUE(App().DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Downloaded()), std::vector<std::string>{});
    ASSERT_EQ(Names(Product() / "Rejected").size(), 1u);
    EXPECT_EQ(Names(Product() / "Rejected")[0].rfind("A.phdx", 0), 0u) << Names(Product() / "Rejected")[0];
    EXPECT_NE(BalloonText().find("A.phdx in the download queue cannot be read and was set aside"), std::string::npos)
        << BalloonText();
    EXPECT_EQ(Sent("/2013/download.php").size(), 0u);
}

TEST_F(DownloaderFixture, QueueFileNamesAnyMemberChoosesAreLoggedAndShownWithoutControlCharacters)
{
    // A line break and a terminal's escape sequence in the name of a file
    // that is no item document.
    const std::string name = "bad\n\x1b[2Jname.phdx";
    PackhallTest::WriteFile(Selected() / name, "not a document");
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find("name.phdx") != std::string::npos)
            lines.push_back(line);
    });
    EXPECT_TRUE(App().DownloadSelectedAndStartInstaller());
    JXLogSetSink(nullptr);
    ASSERT_EQ(lines.size(), 2u) << "the refusal and the move aside";
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("bad??[2Jname.phdx"), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
    }
    EXPECT_NE(BalloonText().find("bad??[2Jname.phdx in the download queue"), std::string::npos) << BalloonText();
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHbln"});
}

TEST_F(DownloaderFixture, AFailedAuthorizationShowsItsBalloonOncePerProcess)
{
    Packhall::CPHDownloaderApp& app = App();
    for (int round = 0; round < 2; ++round) {
        Queue("A");
        Server().Script("/2013/log.php", Failure(500), 1);
        EXPECT_FALSE(app.DownloadSelectedAndStartInstaller());
        EXPECT_EQ(Names(Selected()), std::vector<std::string>{}) << round;
        EXPECT_EQ(StatusCode(), "UE") << round;
    }
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHbln"});
    EXPECT_EQ(ReadReportsNow().size(), 0u) << "the second failure shows no balloon";
}

TEST_F(DownloaderFixture, AttemptNumbersAndTheDownloadIdGoBackToTheServer)
{
    AddPackage("A", PackageBytes(1200));
    Queue("A");
    Packhall::CPHDownloaderApp& app = App();
    Server().Script("/packages/A.zip", Failure(500), 1);
    EXPECT_FALSE(app.DownloadSelectedAndStartInstaller());
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
    Queue("A");
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());

    const auto sent = Sent("/2013/download.php");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(CatalogueServer::Form(sent[0])["lid"], "0");
    EXPECT_EQ(CatalogueServer::Form(sent[1])["lid"], "1");
    EXPECT_EQ(CatalogueServer::Form(sent[2])["lid"], "0") << "a success starts the count again";
    EXPECT_EQ(sent[0].Header("X-Kvph-Gdid"), "");
    const std::string firstId = Server().DownloadIds().front();
    EXPECT_EQ(sent[1].Header("X-Kvph-Gdid"), firstId);
    EXPECT_EQ(sent[2].Header("X-Kvph-Gdid"), firstId) << "the download id stays with the item";
    EXPECT_EQ(app.downloadTable[L"A"].attemptNumber, 0);
}

TEST_F(DownloaderFixture, ATildedDescriptorIsContinuedEvenWithoutItsQueuedOne)
{
    AddPackage("A", PackageBytes(1800), "Pack.1.ZIP");
    PackhallTest::WriteDescriptor(Downloaded() / "~A.PHDX", {PackhallTest::CatalogueItem("A", "1.0")});
    Packhall::CPHDownloaderApp& app = App();

    EXPECT_FALSE(app.DownloadSolutionByTildedPhdx(Downloaded() / "~Gone.phdx"));
    EXPECT_FALSE(app.DownloadSolutionByTildedPhdx(Selected() / "A.phdx")) << "not a tilded descriptor";
    EXPECT_TRUE(Sent("/2013/download.php").empty());

    EXPECT_TRUE(app.ResumeDownloadTildedFile());
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.ZIP", "A.phdx"}));
    EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / "A.ZIP"), PackageBytes(1800));
    EXPECT_TRUE(app.ResumeDownloadTildedFile()) << "nothing left to continue";

}

TEST_F(DownloaderFixture, UnusableOrForeignTildedDescriptorsNeverHoldUpTheCycle)
{
    // Queue files whose code begins with "Z" are another user's.
    PackhallTest::WriteFile(m_dir / "owners", "4242 Z\n");
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", (m_dir / "owners").string());
    std::vector<std::string> logged;
    // The lines about queue files set aside (the log has others, such as the
    // proxies found).
    JXLogSetSink([&](EJXLogLevel, const std::string& line) {
        if (line.find("set aside") != std::string::npos)
            logged.push_back(line);
    });
    AddPackage("A", PackageBytes(1300));
    Queue("A");
    PackhallTest::WriteFile(Downloaded() / "~Broken.phdx", "<PackhallDocument/>");
    PackhallTest::WriteFile(Downloaded() / "~Cut.phdx", "<?xml version=\"1.0\"?><PackhallDocument><Downl");
    PackhallTest::WriteDescriptor(Downloaded() / "~Other.phdx", {PackhallTest::CatalogueItem("A", "1.0")});
    PackhallTest::WriteFile(Downloaded() / "~Z.phdx", "<another user's, unreadable here");
    PackhallTest::WriteDescriptor(Downloaded() / "~Z2.phdx", {PackhallTest::CatalogueItem("Z2", "1.0")});

    // One cycle: the unusable ones are set aside, the other user's are left
    // to that user's agent, the queued item arrives.
    Packhall::CPHDownloaderApp& app = App();
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip", "~Z.phdx", "~Z2.phdx"}));
    std::vector<std::string> rejected;
    for (const std::string& name : Names(Product() / "Rejected"))
        rejected.push_back(name.substr(0, name.find(".phdx") + 5));
    EXPECT_EQ(rejected, (std::vector<std::string>{"~Broken.phdx", "~Cut.phdx", "~Other.phdx"}));
    EXPECT_EQ(logged.size(), 3u);
    std::map<std::string, int> requests;
    for (const auto& request : Sent("/2013/download.php"))
        ++requests[CatalogueServer::Form(request)["code"]];
    EXPECT_EQ(requests, (std::map<std::string, int>{{"A", 1}}));

    // Nothing is tried or logged again.
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Sent("/2013/download.php").size(), 1u);
    EXPECT_EQ(logged.size(), 3u);
    JXLogSetSink(nullptr);
}

TEST_F(DownloaderFixture, AUsersFailuresAndMissingAccountDropThatUsersItemsOnly)
{
    PackhallTest::WriteFile(m_dir / "owners", "4242 B\n");
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", (m_dir / "owners").string());
    AddPackage("A", PackageBytes(1100));
    AddPackage("B", PackageBytes(1200));
    Queue("B");
    struct Row {
        const char* name;
        std::function<void()> prepare;
    } rows[] = {
        {"failed authorization", [] { Server().Script("/2013/log.php", Failure(500), 1); }},
        {"server drops the queue", [] { Server().Script("/packages/A.zip", Failure(500, "Cancel all"), 1); }},
        {"no account", [] { SaveAccount(kHdi, ""); }},
    };
    Packhall::CPHDownloaderApp& app = App();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SaveAccount(kHdi, kShdi);
        Queue("A");
        row.prepare();
        app.DownloadSelectedAndStartInstaller();
        EXPECT_EQ(Names(Selected()), std::vector<std::string>{"B.phdx"});
        EXPECT_EQ(Names(Downloaded()), std::vector<std::string>{});
    }
    // The other user's item is never downloaded here.
    SaveAccount(kHdi, kShdi);
    Queue("A");
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"B.phdx"});
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    for (const auto& request : Sent("/2013/download.php"))
        EXPECT_EQ(CatalogueServer::Form(request)["code"], "A");
}

// ---------------------------------------------------------------------------
// What another member of the group plants in the shared folders

TEST_F(DownloaderFixture, APartialDownloadIsContinuedOnlyFromTheUsersOwnFile)
{
    // Each entry appears at the partial file's name once the agent has
    // named it (a member who keeps one there), after the files of the item
    // that other users left were removed.
    struct Row {
        const char* name;
        std::function<bool(DownloaderFixture&, const fs::path&)> plant;
    } rows[] = {
        {"a link to the user's private file",
         [](DownloaderFixture& f, const fs::path& at) { return f.PlantAsMember(PackhallTest::EPlant::Link, at); }},
        {"a second name of the user's private file",
         [](DownloaderFixture& f, const fs::path& at) { return f.PlantAsMember(PackhallTest::EPlant::HardLink, at); }},
        {"another member's bytes",
         [](DownloaderFixture&, const fs::path& at) {
             return PackhallTest::AsOtherUser([&] {
                 const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                 const bool written = fd >= 0 && ::write(fd, "member's bytes", 14) == 14;
                 ::close(fd);
                 return written;
             });
         }},
    };
    const std::string content = PackageBytes(3000, 1);
    AddPackage("A", content);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShareFoldersAndWritePrivateFile();
        Queue("A");
        Packhall::CPHDownloaderApp& app = App();
        bool planted = false;
        FreeSpace([&](std::int64_t, const fs::path& partial) {
            if (!planted)
                planted = row.plant(*this, partial);
            return Packhall::PHClientTypes::Result_t(Packhall::PHClientTypes::ResultOk);
        });
        EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
        EXPECT_TRUE(planted);
        EXPECT_TRUE(PrivateFileIntact());
        EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
        EXPECT_EQ(Sha256(PackhallTest::ReadFile(Downloaded() / "A.zip")), Sha256(content));
        EXPECT_EQ(Packhall::FindPackageRecord(L"A"), Sha256(content));
        EXPECT_EQ(Names(Temp()), std::vector<std::string>{});
        Started(1);
    }
}

TEST_F(DownloaderFixture, AQueuedDescriptorIsTakenOnlyFromAFileOfTheUsersOwnWithOneName)
{
    // A second name of the user's private file, which reads as a descriptor:
    // the agent would copy its bytes into Downloaded, readable by everyone.
    ShareFoldersAndWritePrivateFile();
    AddPackage("X1", PackageBytes(1000));
    ASSERT_TRUE(PlantAsMember(PackhallTest::EPlant::HardLink, Selected() / "X1.phdx"));
    AddPackage("A", PackageBytes(1200));
    Queue("A");

    EXPECT_TRUE(App().DownloadSelectedAndStartInstaller());
    EXPECT_TRUE(PrivateFileIntact());
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{"X1.phdx"});
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    for (const auto& request : Sent("/2013/download.php"))
        EXPECT_EQ(CatalogueServer::Form(request)["code"], "A");
    // What arrived is the bytes that were queued.
    const std::string queued = PackhallTest::CatalogueDocument({PackhallTest::CatalogueItem("A", "1.0")});
    EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / "A.phdx"), queued);
}

// ---------------------------------------------------------------------------

namespace {

// A download of the item A that a full disk stops: the check before the
// transfer finds room on the small volume over Temp, then the volume fills
// up, and the queue is dropped.
class FullDiskDownload : public DownloaderFixture {
protected:
    void SetUp() override
    {
        DownloaderFixture::SetUp();
        AddPackage("A", content);
        volume.emplace(Temp(), 1024 * 1024);
    }

    void TearDown() override
    {
        volume.reset();
        DownloaderFixture::TearDown();
    }

    // False (the test skips) where no small volume can be mounted.
    bool StopByAFullDisk()
    {
        if (!volume->Mounted())
            return false;
        Queue("A");
        Packhall::CPHDownloaderApp& app = App();
        FreeSpace([this](std::int64_t bytes, const fs::path& target) {
            return ++checks == 1 ? Packhall::PHClientTypes::Result_t(Packhall::PHClientTypes::ResultOk)
                                 : Packhall::checkFSSize(bytes, target);
        });
        volume->FillLeaving(384 * 1024);
        EXPECT_FALSE(app.DownloadSelectedAndStartInstaller());
        EXPECT_EQ(StatusCode(), "DE");
        EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
        return true;
    }

    const std::string content = PackageBytes(768 * 1024, 3);
    const fs::path partial = Temp() / PartialName("A", content.size());
    std::optional<PackhallTest::SmallVolume> volume;
    int checks = 0;
};

} // namespace

TEST_F(FullDiskDownload, ADownloadStoppedByAFullDiskResumesOnceTheRestFits)
{
    SCOPED_TRACE(volume->Describe());
    if (!StopByAFullDisk())
        GTEST_SKIP() << "a file size limit has no free space to ask for";
    Packhall::CPHDownloaderApp& app = App();
    const std::uintmax_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);

    // The user frees room for what is left to fetch, not for the whole
    // package, and queues the item again.
    volume->Empty();
    struct statvfs space;
    ASSERT_EQ(::statvfs(Temp().c_str(), &space), 0);
    const std::uintmax_t available = static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize;
    ASSERT_GE(available, content.size() - kept);
    ASSERT_LT(available, content.size());
    Queue("A");
    EXPECT_TRUE(app.DownloadSelectedAndStartInstaller());
    EXPECT_EQ(Sha256(PackhallTest::ReadFile(Downloaded() / "A.zip")), Sha256(content));
    EXPECT_EQ(Packhall::FindPackageRecord(L"A"), Sha256(content));
    EXPECT_EQ(Sent("/packages/A.zip").back().Header("Range"), "bytes=" + std::to_string(kept) + "-");
}

// The partial file of a download that a full disk stopped (the queue is
// dropped) is kept for as long as the downloader runs, so that the item,
// queued again, continues where it stopped; and no longer: the next run of
// the user's downloader finds the item no longer queued and removes the
// partial file and its resume record, freeing the room on the full disk.
// Another user's partial files are that user's downloader's to remove.
TEST_F(FullDiskDownload, APartialFileAFullDiskLeftGoesWithTheNextRun)
{
    SCOPED_TRACE(volume->Describe());
    PackhallTest::ShareFolder(Temp());
    if (!StopByAFullDisk())
        GTEST_SKIP() << "a file size limit has no free space to ask for";
    ASSERT_GT(fs::file_size(partial), 0u);
    EXPECT_TRUE(fs::exists(Temp() / "A.validator"));
    const fs::path theirs = Temp() / PartialName("B", 1000);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }));

    App().Run();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(Temp() / "A.validator"));
    EXPECT_TRUE(fs::exists(theirs));
}
