// The test entry point must keep every test away from the real home folder
// and system folders, and no test may leave a program running.
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/ChildProgram.h"
#include "support/LeftoverPrograms.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = boost::filesystem;

TEST(TestSupport, EnvironmentPointsIntoATemporaryFolder)
{
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", PackhallTest::kSystemRootVariable}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_NE(std::string(value).find("packhall-test-"), std::string::npos) << name << "=" << value;
    }
}

TEST(TestSupport, TempDirIsRemovedWithItsContent)
{
    boost::filesystem::path kept;
    {
        PackhallTest::TempDir dir;
        kept = dir.Path();
        PackhallTest::WriteFile(dir / "a.txt", "hello");
        EXPECT_EQ(PackhallTest::ReadFile(dir / "a.txt"), "hello");
    }
    EXPECT_FALSE(boost::filesystem::exists(kept));
}

namespace {

// How a run of the probe program went: its exit status (-1 when it ended on
// a signal or not at all), what it wrote, and whether its output reached its
// end: no process holds it open any more.
struct SProbeRun {
    int status = -1;
    std::string output;
    bool outputEnded = false;
};

// Runs one test of the probe program with its output going to a pipe, which
// is read to its end: the probe's end does not close it while a program it
// left behind holds it. Both are bounded; the programs the probe noted are
// killed afterwards whatever happened.
SProbeRun RunProbe(const std::string& test, std::chrono::milliseconds grace, const fs::path& pids)
{
    SProbeRun run;
    int output[2];
    EXPECT_EQ(0, ::pipe2(output, O_CLOEXEC));
    std::string program = PACKHALL_LEFTOVER_PROBE;
    std::string filter = "--gtest_filter=Probe." + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> variables{"PACKHALL_TEST_LEFTOVER_GRACE_MS=" + std::to_string(grace.count()),
                                       "PACKHALL_PROBE_PIDS=" + pids.string()};
    for (char** entry = environ; *entry; ++entry)
        if (!std::string(*entry).starts_with("PACKHALL_TEST_LEFTOVER_GRACE_MS="))
            variables.push_back(*entry);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t pid = -1;
    EXPECT_EQ(0, ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd in{output[0], POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&in, 1, 100) <= 0)
            continue;
        char block[4096];
        const ssize_t n = ::read(output[0], block, sizeof block);
        if (n <= 0) {
            run.outputEnded = n == 0;
            break;
        }
        run.output.append(block, static_cast<size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline && ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (pid > 0 && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

std::vector<pid_t> NotedPids(const fs::path& file)
{
    std::vector<pid_t> pids;
    std::istringstream lines(PackhallTest::ReadFile(file));
    for (pid_t pid = 0; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

} // namespace

// A program a test leaves running, whatever its state and whoever started
// it, fails that test with a line naming it and is ended, so that nothing
// holds the test program's output once it has ended. A program that ends by
// itself within the grace fails nothing.
TEST(TestSupport, ProgramsATestLeavesRunningFailItAndAreEnded)
{
    struct Case {
        const char* test;
        const char* command; // of the program left; none when the test passes
        std::chrono::milliseconds grace;
    };
    const Case cases[] = {
        {"LeavesAProgramRunning", "sleep 3600", std::chrono::seconds(1)},
        {"LeavesAStoppedProgram", "sleep 3601", std::chrono::seconds(1)},
        {"LeavesAProgramWhoseStarterEnded", "sleep 3602", std::chrono::seconds(1)},
        {"StartsAProgramThatEndsAfterTheTest", nullptr, std::chrono::seconds(60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        PackhallTest::TempDir dir;
        const fs::path pidsFile = dir / "pids";
        const SProbeRun run = RunProbe(c.test, c.grace, pidsFile);
        const std::vector<pid_t> pids = NotedPids(pidsFile);
        // What the probe left is below the test process now (it adopts the
        // orphans of its children); a noted number that went to another
        // process meanwhile is not signalled.
        std::vector<pid_t> running;
        for (const pid_t pid : pids)
            if (PackhallTest::SignalDescendant(pid, SIGKILL))
                running.push_back(pid);
        EXPECT_TRUE(run.outputEnded) << "the probe's output was still held open:\n" << run.output;
        EXPECT_TRUE(running.empty()) << ::testing::PrintToString(running) << " still ran after the probe";
        EXPECT_EQ(1u, pids.size()) << run.output;
        if (!c.command) {
            EXPECT_EQ(0, run.status) << run.output;
            EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
            continue;
        }
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_NE(run.output.find(std::string("[  FAILED  ] Probe.") + c.test), std::string::npos) << run.output;
        const std::string named = "pid " + std::to_string(pids.empty() ? 0 : pids[0]) + " (parent ";
        const size_t line = run.output.find(named);
        EXPECT_NE(line, std::string::npos) << run.output;
        if (line != std::string::npos) {
            EXPECT_NE(run.output.substr(line, run.output.find('\n', line) - line).find(c.command), std::string::npos)
                << run.output;
        }
        EXPECT_NE(run.output.find("1 program was still running after the end of the test and a grace of 1000 ms:\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("could not be ended"), std::string::npos) << run.output;
    }
}

// A process the test knows by its number only is signalled only while it is
// provably the test's own: below the test process (its child, theirs, an
// orphan it adopted) and running the program named, if one is; not once it
// has ended, nor the test process itself or a process above it.
TEST(TestSupport, OnlyTheTestsOwnProcessesAreSignalled)
{
    PackhallTest::TempDir bin;
    const fs::path sleeper = PackhallTest::CopyProgram("/bin/sleep", bin.Path(), "sleeper");
    const struct {
        const char* what;
        const char* starter; // the shell command that starts the copy; none: the test starts it
        bool starterEnds;    // the copy is an orphan then
        fs::path named;
        bool signalled;
    } cases[] = {
        {"its child", nullptr, false, sleeper, true},
        {"its child, any program", nullptr, false, fs::path(), true},
        {"a child of its child", "\"$0\" 3600 & wait", false, sleeper, true},
        {"an orphan it adopted", "\"$0\" 3600 &", true, sleeper, true},
        {"its child, named as another program", nullptr, false, "/bin/sh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t started = c.starter ? Packhall::Linux::SpawnProgram("/bin/sh", {"-c", c.starter, sleeper.string()}, false)
                                        : Packhall::Linux::SpawnProgram(sleeper, {"3600"}, false);
        ASSERT_GT(started, 0);
        if (c.starterEnds) {
            ASSERT_TRUE(Packhall::Linux::WaitForChild(started));
        }
        std::vector<PackhallTest::SRunningCopy> copies;
        ASSERT_TRUE(PackhallTest::WaitUntil([&] { return (copies = PackhallTest::RunningCopies({sleeper})).size() == 1; }));
        const pid_t copy = copies.front().pid;
        EXPECT_EQ(c.starter == nullptr, copy == started);
        EXPECT_EQ(c.signalled, PackhallTest::SignalDescendant(copy, SIGKILL, c.named));
        if (c.signalled) {
            EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(copy); }));
        } else {
            EXPECT_TRUE(PackhallTest::IsProcessAlive(copy));
        }
        PackhallTest::EndEveryCopy(sleeper);
        if (!c.starterEnds) {
            EXPECT_TRUE(Packhall::Linux::WaitForChild(started));
        }
    }

    const pid_t ended = Packhall::Linux::SpawnProgram(sleeper, {"0"}, false);
    ASSERT_GT(ended, 0);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(ended); }));
    // Signal 0 tells whether a signal would have been sent, and sends none.
    for (const pid_t pid : {ended, ::getpid(), ::getppid(), 1})
        EXPECT_FALSE(PackhallTest::SignalDescendant(pid, 0)) << PackhallTest::DescribeProcess(pid);
    EXPECT_TRUE(Packhall::Linux::WaitForChild(ended));
}

// A copy of a program that is not below the test process (here one that the
// first run of this test started, while the test runs again in a process of
// its own, as another test's or the user's copy runs) is not the test's:
// ending every copy of the program ends the test's own copies, its child and
// the orphan of one, and leaves that copy running.
TEST(TestSupport, EndingEveryCopyEndsOnlyTheTestsOwn)
{
    static const char kOtherCopy[] = "PACKHALL_TEST_OTHER_COPY";
    const char* other = std::getenv(kOtherCopy);
    if (!other) {
        PackhallTest::TempDir bin;
        const fs::path program = PackhallTest::CopyProgram("/bin/sleep", bin.Path(), "sleeper");
        const pid_t copy = Packhall::Linux::SpawnProgram(program, {"3600"}, false);
        ASSERT_GT(copy, 0);
        {
            PackhallTest::ScopedEnv named(kOtherCopy, std::to_string(copy) + " " + program.string());
            EXPECT_FALSE(PackhallTest::RunInOwnFolder(program, {}));
        }
        EXPECT_TRUE(PackhallTest::IsProcessAlive(copy)) << "the copy of the first run was ended";
        ::kill(copy, SIGKILL); // its own child, not waited for yet
        EXPECT_TRUE(Packhall::Linux::WaitForChild(copy));
        return;
    }
    ASSERT_TRUE(PackhallTest::RunInOwnFolder(fs::path(), {}));
    std::istringstream named(other);
    pid_t theirs = 0;
    std::string program;
    ASSERT_TRUE(named >> theirs >> program) << other;

    const pid_t mine = Packhall::Linux::SpawnProgram(program, {"3600"}, false);
    ASSERT_GT(mine, 0);
    const pid_t starter = Packhall::Linux::SpawnProgram("/bin/sh", {"-c", "\"$0\" 3600 &", program}, false);
    ASSERT_GT(starter, 0);
    ASSERT_TRUE(Packhall::Linux::WaitForChild(starter));
    const auto orphans = [&] {
        std::vector<pid_t> found;
        for (const pid_t pid : PackhallTest::ChildrenOf(::getpid()))
            if (pid != mine && Packhall::Linux::GetProcessExecutableIdentity(pid) == Packhall::Linux::GetFileIdentity(program))
                found.push_back(pid);
        return found;
    };
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return orphans().size() == 1; }));
    const pid_t orphan = orphans().front();

    EXPECT_FALSE(PackhallTest::SignalDescendant(theirs, SIGKILL, program));
    PackhallTest::EndEveryCopy(program);
    EXPECT_FALSE(PackhallTest::IsProcessAlive(mine));
    EXPECT_FALSE(PackhallTest::IsProcessAlive(orphan));
    EXPECT_TRUE(PackhallTest::IsProcessAlive(theirs)) << "another test's copy was ended";
    EXPECT_TRUE(Packhall::Linux::WaitForChild(mine));
}
