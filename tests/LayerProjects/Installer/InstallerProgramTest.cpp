// The real KVPHinst program as a child process over the private root.
#include "InstallerFixture.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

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

} // namespace
} // namespace InstallerTest
