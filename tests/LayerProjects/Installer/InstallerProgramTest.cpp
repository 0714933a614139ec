// The real KVPHinst program as a child process over the private root.
#include "InstallerFixture.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <chrono>

namespace InstallerTest {
namespace {

class InstallerProgramTest : public InstallerFixture {
protected:
    int RunInstaller(const std::vector<std::string>& arguments)
    {
        pid_t pid = Packhall::Linux::SpawnProgram(PACKHALL_KVPHINST, arguments, false);
        int status = -1;
        EXPECT_TRUE(Packhall::Linux::WaitForChild(pid, &status));
        return status;
    }
};

TEST_F(InstallerProgramTest, ProcessesTheQueuesAndEnds)
{
    // The child's content folder is its own setting; an area it lacks
    // finishes the item without placing it.
    QueueSolution("X", "NO_SUCH_AREA");
    EXPECT_EQ(RunInstaller({}), 0);
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(installed).empty());
    EXPECT_TRUE(Listing(temp).empty());
}

TEST_F(InstallerProgramTest, EventWordsAreHandledWithoutTouchingTheQueues)
{
    QueueSolution("Y", "AREA1");
    PackhallTest::WriteFile(uninstall / "~X.phdx", "held");
    EXPECT_EQ(RunInstaller({"uncanceled", "X"}), 0);
    EXPECT_EQ(PackhallTest::ReadFile(installed / "X.phdx"), "held");
    EXPECT_EQ(RunInstaller({"unknown", "Y"}), 0);
    EXPECT_TRUE(Exists(downloaded / "Y.phdx"));
    EXPECT_FALSE(Exists(installed / "~Y.phdx"));
}

TEST_F(InstallerProgramTest, ACopyStartedWhileAnotherRunsEndsAtOnce)
{
    QueueSolution("X", "NO_SUCH_AREA");
    // This test process holds the running copy's lock, in the shared
    // product folder.
    Packhall::Linux::CQueueProgramLock running("KVPHinst");
    ASSERT_TRUE(running.Take());
    EXPECT_EQ(RunInstaller({}), 0);
    EXPECT_TRUE(Exists(downloaded / "X.phdx"));
    EXPECT_TRUE(Listing(installed).empty());
    running.Release();
    // Another user's running copy does not hold this user's back.
    {
        PackhallTest::ScopedEnv otherUser("PACKHALL_TEST_USER_ID", "4242");
        ASSERT_TRUE(running.Take());
    }
    EXPECT_EQ(RunInstaller({}), 0);
    EXPECT_FALSE(Exists(downloaded / "X.phdx"));
}

TEST_F(InstallerProgramTest, PlantedEntriesAreNeitherFollowedNorWaitedOnAtAnySharedPath)
{
    // The program from a folder of its own, beside stand-ins of the
    // programs its notices start.
    const fs::path bin = root.Path() / "bin";
    fs::create_directories(bin);
    const fs::path program = PackhallTest::CopyProgram(PACKHALL_KVPHINST, bin, "KVPHinst");
    for (const char* name : {"KVPHwnd", "KVPHbln", "KVPHupd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    PackhallTest::ScopedEnv reports("PACKHALL_CHILD_REPORT_DIR", (root.Path() / "reports").string());
    // The program's own content folder.
    const fs::path gallery = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    const std::string unpack = "~unpack-" + std::to_string(Packhall::Linux::GetActingUserId()) + "-a1b2c3";
    const Victim victim(root.Path() / "victim");

    // Where the member plants: every entry of the shared folders the
    // installer opens, makes, renames or removes on its way through an
    // install of X, an uninstall of U, the events "finished" for Z and
    // "uncanceled" for V, and what a killed run would have left.
    struct Where {
        fs::path path;
        bool folder;  // where a folder belongs, a link leads to the victim's folder
        bool install; // the install of X passes there (it pauses a second after a placement)
    };
    const Where places[] = {
        {downloaded / "X.phdx", false, true},     {downloaded / "X.zip", false, true},
        {installed / "~X.phdx", false, true},     {installed / "~~X.phdx", false, true},
        {installed / "X.phdx", false, true},      {installed / ".X.record", false, true},
        {installed / ".X.commit", false, true},   {uninstall / "U.phdx", false, false},
        {uninstall / "~~U.phdx", false, false},   {uninstall / "~V.phdx", false, false},
        {available / "Z.phdx", false, false},     {temp / unpack, true, true},
        {gallery / "AREA1", true, true},          {gallery / "AREA1/X", true, true},
        {gallery / "AREA1/U", true, false},       {gallery / "AREA1/.X~new-a1b2c3", true, true},
    };
    const std::vector<fs::path> shared = {downloaded, installed, uninstall, available, temp, gallery};
    for (const Where& where : places) {
        for (EPlant what : {EPlant::Fifo, EPlant::Link, EPlant::HardLink, EPlant::Folder}) {
            SCOPED_TRACE(std::string(PlantName(what)) + " at " + where.path.string());
            for (const fs::path& folder : shared) {
                for (const std::string& name : Listing(folder))
                    fs::remove_all(folder / name);
                fs::create_directories(folder);
                PackhallTest::ShareFolder(folder);
            }
            fs::create_directories(gallery / "AREA1/U");
            PackhallTest::ShareFolder(gallery / "AREA1");
            PackhallTest::WriteFile(gallery / "AREA1/U/file.txt", "installed");
            PackhallTest::WriteFile(uninstall / "U.phdx", ItemDocument("U", "AREA1"));
            if (where.install)
                QueueSolution("X", "AREA1");
            if (where.path == gallery / "AREA1")
                fs::rename(gallery / "AREA1", gallery / "AREA1.real");
            fs::remove_all(where.path);
            const fs::path target = where.folder ? victim.documents : victim.secret;
            ASSERT_TRUE(Plant(what, where.path, what == EPlant::HardLink ? victim.secret : target));

            for (const std::vector<std::string>& arguments :
                 {std::vector<std::string>{"finished", "Z"}, {"uncanceled", "V"}, {}}) {
                const auto began = std::chrono::steady_clock::now();
                const PackhallTest::SChildRun run =
                    PackhallTest::RunCapturingStderr(program, arguments, std::chrono::seconds(20));
                EXPECT_NE(run.status, -1) << "did not end in time: " << run.stderrText;
                EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
            }
            EXPECT_TRUE(victim.Unchanged());
            EXPECT_EQ(CopiesOfSecret(victim, {root.SystemRoot()}), std::vector<std::string>{});
            // Nothing planted was moved into the installed records.
            for (const char* record : {"Z.phdx", "V.phdx"}) {
                struct stat st;
                if (::lstat((installed / record).c_str(), &st) == 0) {
                    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << record;
                }
            }
        }
    }
}

} // namespace
} // namespace InstallerTest
