// The product and content folders are writable by every member of the
// product's group: what another member plants or swaps there (a link in
// place of an area or solution folder, a link renamed over a checked
// descriptor or package) never makes the installer remove, write or copy
// the files of the user it runs for.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerApp.h"

#include <cstdio>

namespace InstallerTest {
namespace {

using Packhall::EStep_t;

class InstallerSharedFoldersTest : public InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        for (const fs::path& folder : {downloaded, installed, uninstall, temp, available, content, content / "AREA1"})
            PackhallTest::ShareFolder(folder);
    }

    void TearDown() override
    {
        Packhall::SetInstallerStepHook(nullptr);
        InstallerFixture::TearDown();
    }

    int RunQueues()
    {
        Packhall::CPHInstallerApp app;
        return app.Run();
    }

    std::string Notice() const { return PackhallTest::ReadFile(news / "custom_balloon.phdx"); }

    Victim victim{root.Path() / "victim"};
};

TEST_F(InstallerSharedFoldersTest, AnUninstallNeverRemovesThroughALinkedAreaOrSolutionFolder)
{
    struct Row {
        const char* name;
        const char* area;
        fs::path link;   // planted in the content folder, to the victim's home
        fs::path target;
    };
    const Row rows[] = {
        {"area folder", "EVIL", content / "EVIL", victim.home},
        {"solution folder", "AREA1", content / "AREA1/Documents", victim.documents},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Plant(EPlant::Link, row.link, row.target));
        ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
            const std::string document = ItemDocument("Documents", row.area);
            FILE* file = std::fopen((uninstall / "Documents.phdx").c_str(), "w");
            return file && std::fputs(document.c_str(), file) >= 0 && std::fclose(file) == 0;
        }));

        EXPECT_EQ(RunQueues(), 0);
        EXPECT_TRUE(victim.Unchanged());
        // The link is left as it was, never followed.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(row.link)));
        EXPECT_EQ(fs::read_symlink(row.link), row.target);
        fs::remove(row.link);
        fs::remove(uninstall / "Documents.phdx");
    }
}

TEST_F(InstallerSharedFoldersTest, AnInstallNeverWritesThroughALinkedAreaOrSolutionFolder)
{
    // The victim's folder the links lead to holds a folder of the
    // solution's name.
    const fs::path work = victim.home / "Work";
    fs::create_directories(work / "X");
    PackhallTest::WriteFile(work / "X/notes.txt", "work");
    victim.Remember();
    struct Row {
        const char* name;
        std::function<bool()> swap; // done by the member while the package is unpacked
    };
    const Row rows[] = {
        {"area folder renamed and replaced by a link",
         [&] {
             return PackhallTest::AsOtherUser([&] {
                 return std::rename((content / "AREA1").c_str(), (content / "AREA1.old").c_str()) == 0
                     && ::symlink(work.c_str(), (content / "AREA1").c_str()) == 0;
             });
         }},
        {"solution folder planted as a link", [&] { return Plant(EPlant::Link, content / "AREA1/X", work / "X"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueueSolution("X", "AREA1");
        bool swapped = false;
        Packhall::SetInstallerStepHook([&] {
            if (!swapped)
                swapped = row.swap();
        });
        fs::remove(news / "custom_balloon.phdx");

        Packhall::InstallItem(downloaded / "X.phdx", false);
        Packhall::SetInstallerStepHook(nullptr);
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(victim.Unchanged());
        // The install fails with a notice that says why; the link stays.
        EXPECT_FALSE(Exists(installed / "X.phdx"));
        const std::string notice = Notice();
        EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
        EXPECT_NE(notice.find("link"), std::string::npos) << notice;
        EXPECT_TRUE(Listing(temp).empty());

        for (const fs::path& folder : {downloaded, installed, content})
            for (const std::string& name : Listing(folder))
                fs::remove_all(folder / name);
        fs::create_directory(content / "AREA1");
        PackhallTest::ShareFolder(content / "AREA1");
    }
}

TEST_F(InstallerSharedFoldersTest, TheRecordIsWrittenFromTheDescriptorThatWasChecked)
{
    QueueSolution("X", "AREA1");
    const std::string descriptor = PackhallTest::ReadFile(downloaded / "X.phdx");
    // While the package is unpacked, the member renames a link to the
    // victim's private file over the checked descriptor.
    bool swapped = false;
    Packhall::SetInstallerStepHook([&] {
        if (!swapped)
            swapped = PackhallTest::AsOtherUser([&] {
                return ::symlink(victim.secret.c_str(), (downloaded / ".swap").c_str()) == 0
                    && std::rename((downloaded / ".swap").c_str(), (downloaded / "X.phdx").c_str()) == 0;
            });
    });

    EXPECT_EQ(Packhall::InstallItem(downloaded / "X.phdx", false), EStep_t::Handled);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(PackhallTest::ReadFile(installed / "X.phdx"), descriptor);
    EXPECT_EQ(PackhallTest::ReadFile(content / "AREA1/X/shape.txt"), "shape of X");
    EXPECT_EQ(CopiesOfSecret(victim, {root.SystemRoot(), content}), std::vector<std::string>{});
    EXPECT_TRUE(victim.Unchanged());
}

TEST_F(InstallerSharedFoldersTest, APackageIsNeverTakenThroughALink)
{
    // The victim's private package, and a link to it planted beside the
    // user's own queued descriptor.
    const fs::path privatePackage = victim.home / "private.zip";
    MakeZip(privatePackage, {{"X/", ""}, {"X/X.phdx", ItemDocument("X", "AREA1")}, {"X/secret.txt", "private bytes"}});
    ::chmod(privatePackage.c_str(), 0600);
    victim.Remember();
    PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
    ASSERT_TRUE(Plant(EPlant::Link, downloaded / "X.zip", privatePackage));

    EXPECT_EQ(RunQueues(), 0);
    EXPECT_FALSE(Exists(content / "AREA1/X"));
    EXPECT_FALSE(Exists(installed / "X.phdx"));
    EXPECT_EQ(CopiesOfSecret(victim, {root.SystemRoot(), content}), std::vector<std::string>{});
    // Another member's link is not the user's to remove.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(downloaded / "X.zip")));
}

} // namespace
} // namespace InstallerTest
