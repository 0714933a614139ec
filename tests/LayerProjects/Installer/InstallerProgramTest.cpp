// The real KVPHinst program as a child process over the private root.
#include "InstallerFixture.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "support/ProgramAsUser.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace InstallerTest {
namespace {

class InstallerProgramTest : public InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        // The child's content folder is its own setting: the system root's.
        fs::create_directories(gallery);
    }

    int RunInstaller(const std::vector<std::string>& arguments, const char* program = PACKHALL_KVPHINST)
    {
        pid_t pid = Packhall::Linux::SpawnProgram(program, arguments, false);
        int status = -1;
        EXPECT_TRUE(Packhall::Linux::WaitForChild(pid, &status));
        return status;
    }

    const fs::path gallery = root.SystemRoot() / "var/lib/Kestrova Gallerine";
};

TEST_F(InstallerProgramTest, ProcessesTheQueuesAndEnds)
{
    // An area folder the content folder lacks is made.
    QueueSolution("X", "NO_SUCH_AREA");
    EXPECT_EQ(RunInstaller({}), 0);
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
    EXPECT_TRUE(Exists(gallery / "NO_SUCH_AREA/X/shape.txt"));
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

TEST_F(InstallerProgramTest, TheProgramThatIsInstalledHonoursNoTestSeam)
{
    // The seam's variables say that this session is user 4242's and that
    // X's files are user 4343's: the test build leaves X alone as another
    // user's item; the program that scripts/install installs knows no such
    // variables and installs X, the file system's owner being the user's.
    QueueSolution("X", "NO_SUCH_AREA");
    PackhallTest::WriteFile(root.Path() / "owners", "4343 X\n");
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", (root.Path() / "owners").string());
    PackhallTest::ScopedEnv user("PACKHALL_TEST_USER_ID", "4242");
    EXPECT_EQ(RunInstaller({}, PACKHALL_KVPHINST_SEAMED), 0);
    EXPECT_TRUE(Exists(downloaded / "X.phdx"));
    EXPECT_EQ(RunInstaller({}), 0);
    EXPECT_FALSE(Exists(downloaded / "X.phdx"));
}

TEST_F(InstallerProgramTest, AStepTheSystemRefusesEndsTheRunOnceAndIsNotTriedAgainAtOnce)
{
    // A member of the group runs the installer; the area folder of a queued
    // uninstall is root's, so the member's rename of the solution folder
    // aside is refused. The other queues are the group's.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user id";
    const PackhallTest::SOtherUser member{12345, 12345, {}};
    PackhallTest::HandPerUserFoldersTo(root, member);
    fs::create_directories(gallery / "AREA1/U");
    PackhallTest::WriteFile(gallery / "AREA1/U/file.txt", "installed");
    for (const fs::path& folder : {downloaded, installed, uninstall, selected, preselected, available, temp})
        PackhallTest::ShareFolder(folder);
    PackhallTest::ShareFolder(Packhall::PathManager::ProvidePackhallDirectory());
    PackhallTest::WriteFile(uninstall / "U.phdx", ItemDocument("U", "AREA1"));

    const PackhallTest::SChildRun run =
        PackhallTest::RunAsUser(member, PACKHALL_KVPHINST, {}, std::chrono::seconds(20));
    EXPECT_EQ(run.status, 1);
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = run.stderrText.find(text); at != std::string::npos; at = run.stderrText.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("the uninstall of U stopped"), 1u) << run.stderrText.substr(0, 2000);
    EXPECT_EQ(count("the run ends"), 1u) << run.stderrText.substr(0, 2000);
    EXPECT_EQ(PackhallTest::ReadFile(gallery / "AREA1/U/file.txt"), "installed");
    EXPECT_TRUE(Exists(uninstall / "U.phdx"));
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

    // Where the member plants: every entry of the shared folders the
    // installer opens, makes, renames or removes on its way through an
    // install of X, an uninstall of U, the events "finished" for Z and
    // "uncanceled" for V, and what a killed run would have left.
    struct Where {
        fs::path path;
        bool folder; // where a folder belongs, a link leads to the victim's folder
        // How the installer runs: an event word and its item, or none for
        // the queues (with X queued where its install passes there).
        std::vector<std::string> arguments;
        bool install = false;
    };
    const std::vector<std::string> queues;
    const Where places[] = {
        {downloaded / "X.phdx", false, queues, true},   {downloaded / "X.zip", false, queues, true},
        {installed / "~X.phdx", false, queues, true},   {installed / "~~X.phdx", false, queues, true},
        {installed / "X.phdx", false, queues, true},    {installed / ".X.record", false, queues, true},
        {installed / ".X.commit", false, queues, true}, {temp / unpack, true, queues, true},
        {gallery / "AREA1", true, queues, true},        {gallery / "AREA1/X", true, queues, true},
        {gallery / "AREA1/.X~new-a1b2c3", true, queues, true},
        {uninstall / "U.phdx", false, queues},          {uninstall / "~~U.phdx", false, queues},
        {gallery / "AREA1/U", true, queues},            {uninstall / "~V.phdx", false, {"uncanceled", "V"}},
        {available / "Z.phdx", false, {"finished", "Z"}},
    };

    // Each case in a system root of its own, so that the cases run side by
    // side (an install pauses a second after its placement).
    struct Case {
        std::string name;
        fs::path system;
        std::unique_ptr<Victim> victim;
        std::vector<std::string> arguments;
        pid_t pid = -1;
        std::chrono::steady_clock::time_point began;
    };
    std::vector<Case> cases;
    for (const Where& where : places) {
        for (EPlant what : {EPlant::Fifo, EPlant::Link, EPlant::HardLink, EPlant::Folder}) {
            Case c;
            c.name = std::string(PlantName(what)) + " at " + where.path.lexically_relative(root.SystemRoot()).string();
            SCOPED_TRACE(c.name);
            const fs::path folder = root.Path() / ("case" + std::to_string(cases.size()));
            c.system = folder / "system";
            c.victim = std::make_unique<Victim>(folder / "victim");
            c.arguments = where.arguments;
            // The fixture's paths, in the case's system root.
            const auto in = [&](const fs::path& path) { return c.system / path.lexically_relative(root.SystemRoot()); };
            for (const fs::path& shared : {downloaded, installed, uninstall, available, temp, gallery / "AREA1/U"}) {
                fs::create_directories(in(shared));
                PackhallTest::ShareFolder(in(shared));
            }
            PackhallTest::ShareFolder(in(gallery / "AREA1"));
            PackhallTest::ShareFolder(in(gallery));
            PackhallTest::WriteFile(in(gallery / "AREA1/U/file.txt"), "installed");
            PackhallTest::WriteFile(in(uninstall / "U.phdx"), ItemDocument("U", "AREA1"));
            if (where.install) {
                PackhallTest::WriteFile(in(downloaded / "X.phdx"), ItemDocument("X", "AREA1"));
                MakeZip(in(downloaded / "X.zip"), {{"X/", ""}, {"X/X.phdx", ItemDocument("X", "AREA1")}, {"X/a.txt", "a"}});
            }
            if (where.path == gallery / "AREA1")
                fs::rename(in(gallery / "AREA1"), in(gallery / "AREA1.real"));
            fs::remove_all(in(where.path));
            const fs::path target = where.folder ? c.victim->documents : c.victim->secret;
            ASSERT_TRUE(Plant(what, in(where.path), what == EPlant::HardLink ? c.victim->secret : target));
            cases.push_back(std::move(c));
        }
    }

    const std::size_t atOnce = 8;
    for (std::size_t first = 0; first < cases.size(); first += atOnce) {
        const std::size_t last = std::min(cases.size(), first + atOnce);
        for (std::size_t i = first; i < last; ++i) {
            PackhallTest::ScopedEnv systemRoot(PackhallTest::kSystemRootVariable, cases[i].system.string());
            cases[i].began = std::chrono::steady_clock::now();
            cases[i].pid = Packhall::Linux::SpawnProgram(program, cases[i].arguments, false);
            ASSERT_GT(cases[i].pid, 0);
        }
        for (std::size_t i = first; i < last; ++i) {
            Case& c = cases[i];
            SCOPED_TRACE(c.name);
            // Its usual time: well below a second, and a second's pause
            // after a placement.
            const bool ended = PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(c.pid); },
                                                       std::chrono::seconds(15));
            EXPECT_TRUE(ended) << "did not end in time";
            if (!ended)
                Packhall::Linux::KillProcess(c.pid);
            Packhall::Linux::WaitForChild(c.pid);
            EXPECT_TRUE(c.victim->Unchanged());
            EXPECT_EQ(CopiesOfSecret(*c.victim, {c.system}), std::vector<std::string>{});
            // Nothing planted was moved into the installed records.
            for (const char* record : {"Z.phdx", "V.phdx"}) {
                struct stat st;
                const fs::path file = c.system / (installed / record).lexically_relative(root.SystemRoot());
                if (::lstat(file.c_str(), &st) == 0) {
                    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << record;
                }
            }
        }
    }
}

} // namespace
} // namespace InstallerTest
