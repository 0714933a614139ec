// The product and content folders are writable by every member of the
// product's group: what another member plants or swaps there (a link in
// place of an area or solution folder, a link renamed over a checked
// descriptor or package) never makes the installer remove, write or copy
// the files of the user it runs for.
#include "InstallerFixture.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerApp.h"

#include <cstdio>
#include <fstream>
#include <functional>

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

    std::string Notice() const { return PackhallTest::LastNotice(news); }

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
        // A link at the area's name fails the install; one at the solution's
        // own name is moved aside (as a link) and the install goes through.
        bool installs;
    };
    const Row rows[] = {
        {"area folder renamed and replaced by a link",
         [&] {
             return PackhallTest::AsOtherUser([&] {
                 return std::rename((content / "AREA1").c_str(), (content / "AREA1.old").c_str()) == 0
                     && ::symlink(work.c_str(), (content / "AREA1").c_str()) == 0;
             });
         },
         false},
        {"solution folder planted as a link", [&] { return Plant(EPlant::Link, content / "AREA1/X", work / "X"); },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueueSolution("X", "AREA1");
        bool swapped = false;
        Packhall::SetInstallerStepHook([&] {
            if (!swapped)
                swapped = row.swap();
        });
        PackhallTest::RemoveNotices(news);

        Packhall::InstallItem(downloaded / "X.phdx", false);
        Packhall::SetInstallerStepHook(nullptr);
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(victim.Unchanged());
        EXPECT_TRUE(Listing(temp).empty());
        if (row.installs) {
            EXPECT_TRUE(Exists(installed / "X.phdx"));
            EXPECT_EQ(PackhallTest::ReadFile(content / "AREA1/X/shape.txt"), "shape of X");
            EXPECT_EQ(Listing(content / "AREA1"), std::vector<std::string>{"X"});
            EXPECT_EQ(Notice(), "");
        } else {
            // The install fails with a notice that says why; the link stays.
            EXPECT_FALSE(Exists(installed / "X.phdx"));
            const std::string notice = Notice();
            EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
            EXPECT_NE(notice.find("link"), std::string::npos) << notice;
        }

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

TEST_F(InstallerSharedFoldersTest, APackageThatIsNotTheUsersOwnIsNeverTakenButSetAsideAndTold)
{
    // The victim's private package; at the package's name beside the user's
    // own queued descriptor: a link to it, a second name of it, or another
    // user's file with a package of that user's.
    const fs::path privatePackage = victim.home / "private.zip";
    MakeZip(privatePackage, {{"X/", ""}, {"X/X.phdx", ItemDocument("X", "AREA1")}, {"X/secret.txt", "private bytes"}});
    ::chmod(privatePackage.c_str(), 0600);
    const fs::path theirs = root.Path() / "theirs.zip";
    MakeZip(theirs, {{"X/", ""}, {"X/X.phdx", ItemDocument("X", "AREA1")}, {"X/theirs.txt", "theirs"}});
    ::chmod(theirs.c_str(), 0644);
    victim.Remember();
    // What another member put there is set aside as it is (a link stays a
    // link); a second name of the user's own file is removed, so that no
    // name of it stays in a shared folder.
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> plant;
        const char* reason;
        bool setAside = true;
    };
    const Case cases[] = {
        {"a link", [&](const fs::path& at) { return Plant(EPlant::Link, at, privatePackage); },
         "it is a symbolic link", ::geteuid() == 0},
        {"a second name", [&](const fs::path& at) { return Plant(EPlant::HardLink, at, privatePackage); },
         "it has a second name", false},
        {"another user's file",
         [&](const fs::path& at) {
             return PackhallTest::AsOtherUser([&] {
                 std::ifstream in(theirs.c_str(), std::ios::binary);
                 std::ofstream out(at.c_str(), std::ios::binary);
                 out << in.rdbuf();
                 return static_cast<bool>(out.flush());
             });
         },
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of another owner needs a second user id.
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0)
            continue;
        fs::remove_all(root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/Rejected");
        PackhallTest::RemoveNotices(news);
        PackhallTest::WriteFile(downloaded / "X.phdx", ItemDocument("X", "AREA1"));
        ASSERT_TRUE(c.plant(downloaded / "X.zip"));
        struct stat planted;
        ASSERT_EQ(0, ::lstat((downloaded / "X.zip").c_str(), &planted));

        EXPECT_EQ(RunQueues(), 0);
        EXPECT_FALSE(Exists(content / "AREA1/X"));
        EXPECT_FALSE(Exists(installed / "X.phdx"));
        EXPECT_EQ(CopiesOfSecret(victim, {root.SystemRoot(), content}), std::vector<std::string>{});
        EXPECT_TRUE(victim.Unchanged());
        // The item left the queue and the user is told why.
        EXPECT_EQ(Listing(downloaded), std::vector<std::string>{});
        EXPECT_NE(Notice().find("the package X.zip is unusable: " + std::string(c.reason)), std::string::npos)
            << Notice();
        const fs::path rejected = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/Rejected";
        const std::vector<std::string> aside = Listing(rejected);
        if (!c.setAside) {
            EXPECT_EQ(aside, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].rfind("X.zip.", 0), 0u) << aside[0];
        struct stat moved;
        ASSERT_EQ(0, ::lstat((rejected / aside[0]).c_str(), &moved));
        EXPECT_TRUE(JXSameFile(moved, planted));
    }
}

} // namespace
} // namespace InstallerTest
