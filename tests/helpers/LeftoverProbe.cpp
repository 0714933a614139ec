// A test program whose tests leave programs running, on the entry point of
// every test program: the test of that entry point (SupportTest.cpp) runs one
// of them at a time and reads what the program said. Not run by CTest.
// Each program left is noted (its process id, a line) in the file that
// PACKHALL_PROBE_PIDS names, so that the caller can end it whatever happens.
#include "support/LeftoverPrograms.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts a program found on PATH with the test's output and `input` as its
// standard input (the test's own when negative); answers its process id.
pid_t Start(std::vector<std::string> words, int input = -1)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    pid_t pid = -1;
    EXPECT_EQ(0, ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)) << words[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void NoteLeft(pid_t pid)
{
    const char* file = std::getenv("PACKHALL_PROBE_PIDS");
    ASSERT_NE(file, nullptr);
    std::ofstream(file, std::ios::app) << pid << "\n";
}

char StateOf(pid_t pid)
{
    PackhallTest::SProcessEntry found;
    for (const PackhallTest::SProcessEntry& entry : PackhallTest::ListProcesses())
        if (entry.pid == pid)
            found = entry;
    return found.state;
}

} // namespace

TEST(Probe, LeavesAProgramRunning)
{
    NoteLeft(Start({"sleep", "3600"}));
}

TEST(Probe, LeavesAStoppedProgram)
{
    const pid_t pid = Start({"sleep", "3601"});
    NoteLeft(pid);
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (StateOf(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ('T', StateOf(pid));
}

// The shell starts the program in the background and ends: the program is
// an orphan, which the machine's init would adopt without the net.
TEST(Probe, LeavesAProgramWhoseStarterEnded)
{
    PackhallTest::TempDir dir;
    const pid_t shell = Start({"sh", "-c", "sleep 3602 & echo $! > " + (dir / "pid").string()});
    int status = -1;
    ASSERT_EQ(shell, ::waitpid(shell, &status, 0));
    ASSERT_EQ(0, status);
    NoteLeft(static_cast<pid_t>(std::atol(PackhallTest::ReadFile(dir / "pid").c_str())));
}

// The program ends by itself a little after the test's end, when it has read
// the end of its input, which the test closes as it ends: no failure.
TEST(Probe, StartsAProgramThatEndsAfterTheTest)
{
    int input[2];
    ASSERT_EQ(0, ::pipe2(input, O_CLOEXEC));
    NoteLeft(Start({"sh", "-c", "read line; sleep 0.5"}, input[0]));
    ::close(input[0]);
    ::close(input[1]);
}
