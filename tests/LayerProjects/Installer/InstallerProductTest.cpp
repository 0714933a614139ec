// Product packages: their installer runs only when the package is the one
// this user's downloader recorded, from the user's private folder.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "Model/PHPackageRecord.h"

namespace InstallerTest {
namespace {

using Packhall::EStep_t;

class InstallerProductTest : public InstallerFixture {
public:
    // A product package whose installer writes the path it was started from
    // into the file named by PACKHALL_TEST_RAN.
    void QueueProduct(const std::string& code, std::vector<SZipEntry> extra = {})
    {
        PackhallTest::WriteFile(downloaded / (code + ".phdx"), ItemDocument(code, "", "Product"));
        extra.insert(extra.begin(), {code + ".app", "#!/bin/sh\necho \"$0\" > \"$PACKHALL_TEST_RAN\"\n"});
        MakeZip(downloaded / (code + ".zip"), extra);
    }

    std::string Ran() const { return PackhallTest::ReadFile(ran); }

    fs::path ran = root.Path() / "ran.txt";
    PackhallTest::ScopedEnv ranEnv{"PACKHALL_TEST_RAN", ran.string()};
    fs::path installers = root.Home() / ".local/share/Norvane/Packhall/Installers";
};

TEST_F(InstallerProductTest, InstallerWithMatchingRecordRunsFromThePrivateFolder)
{
    QueueProduct("P1");
    ASSERT_TRUE(Packhall::SavePackageRecord(CJXString(L"P1"), Packhall::Sha256OfFile(downloaded / "P1.zip")));
    EXPECT_EQ(Packhall::InstallItem(downloaded / "P1.phdx", false), EStep_t::Handled);
    const std::string started = Ran();
    EXPECT_EQ(started.rfind((installers / "P1.").string(), 0), 0u) << started;
    EXPECT_EQ(fs::status(installers).permissions(), fs::owner_all);
    // The installer ran and its folder is gone; the package goes, and the
    // tilded marker stays until the installer reports "finished".
    EXPECT_TRUE(Listing(installers).empty());
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Exists(installed / "~P1.phdx"));
    EXPECT_EQ(sleeps, std::vector<int>{1});
}

struct SRefusedRow {
    const char* name;
    std::string record;  // empty: none
    std::vector<SZipEntry> extra;
    bool swapPackage;
};

TEST_F(InstallerProductTest, PackagesWithoutAMatchingRecordAreRefused)
{
    const std::vector<SRefusedRow> rows = {
        {"no record", "", {}, false},
        {"wrong record", std::string(64, '0'), {}, false},
        {"package swapped after the download", "match", {}, true},
        {"matching record but a link inside", "match", {{"other", "/etc/passwd", true}}, false},
    };
    for (const SRefusedRow& row : rows) {
        SCOPED_TRACE(row.name);
        QueueProduct("P1", row.extra);
        Packhall::RemovePackageRecord(CJXString(L"P1"));
        if (!row.record.empty()) {
            const std::string digest = row.record == "match" ? Packhall::Sha256OfFile(downloaded / "P1.zip") : row.record;
            ASSERT_TRUE(Packhall::SavePackageRecord(CJXString(L"P1"), digest));
        }
        if (row.swapPackage)
            MakeZip(downloaded / "P1.zip", {{"P1.app", "#!/bin/sh\necho swapped > \"$PACKHALL_TEST_RAN\"\n"}});
        PackhallTest::RemoveNotices(news);
        EXPECT_EQ(Packhall::InstallItem(downloaded / "P1.phdx", false), EStep_t::NoWork);
        EXPECT_FALSE(Exists(ran));
        EXPECT_TRUE(Listing(downloaded).empty());
        EXPECT_FALSE(Exists(installed / "~P1.phdx"));
        EXPECT_NE(PackhallTest::LastNotice(news).find("Installation refused."), std::string::npos);
        EXPECT_TRUE(Listing(installers).empty());
    }
}

TEST_F(InstallerProductTest, SelfUpdateStartsTheNewInstallerRemovesItsQueueFilesAndEnds)
{
    QueueProduct("KVPH");
    QueueSolution("B", "AREA1");
    ASSERT_TRUE(Packhall::SavePackageRecord(CJXString(L"KVPH"), Packhall::Sha256OfFile(downloaded / "KVPH.zip")));
    EXPECT_EQ(Packhall::RunRound(), EStep_t::EndRun);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return !Ran().empty(); }));
    EXPECT_EQ(Ran().rfind((installers / "KVPH.").string(), 0), 0u);
    EXPECT_FALSE(Exists(downloaded / "KVPH.phdx"));
    EXPECT_FALSE(Exists(downloaded / "KVPH.zip"));
    // What runs stays; the other queued item waits for the next run.
    EXPECT_EQ(Listing(installers).size(), 1u);
    EXPECT_TRUE(Exists(downloaded / "B.phdx"));
}

} // namespace
} // namespace InstallerTest
