/*
 * Tests a command channel that listens on a local socket file and delivers each received command
 * to a callback on the main loop. Static Send connects to a path and returns whether the commands
 * were taken. Because the callbacks run on the main loop, the tests pump that loop through
 * Received::WaitFor before checking. The tests also check the socket's 0600 mode, the replacement
 * of a socket left behind by an ended listener, the refusal of other users, and the private folder
 * SocketPath chooses.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHCommandChannel.h"

#include "Jovix/JXRunLoop.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using PackhallTest::TempDir;

namespace {

struct Received {
    std::vector<std::string> commands;
    // Runs the main loop until at least count commands have arrived or the 5000 limit passes, and
    // returns whether the count was reached.
    bool WaitFor(size_t count)
    {
        return CJXRunLoop::GetMain()->RunUntil([&] { return commands.size() >= count; }, 5000);
    }
};

} // namespace

TEST(KVPHCommandChannelTest, CommandsArriveExactlyAndInOrderOnTheMainLoop)
{
    TempDir dir;
    const std::string path = (dir / "w.sock").string();
    Received received;
    LKVPHCommandChannel channel;
    ASSERT_TRUE(channel.Listen(path, [&](const std::string& c) { received.commands.push_back(c); }));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The listener creates the socket readable and writable by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // An empty command and one holding quotes, a backslash and a newline must arrive unchanged. An
    // embedded newline therefore never splits a command.
    const std::vector<std::string> first = {"KVPH_ABOUT", "", "KVPH_x'\\\n\"y\""};
    ASSERT_TRUE(LKVPHCommandChannel::Send(path, first, 1000));
    ASSERT_TRUE(LKVPHCommandChannel::Send(path, {"KVPH_NEWS"}, 1000));
    // Four commands from two separate Sends arrive in the order they were sent.
    ASSERT_TRUE(received.WaitFor(4));
    EXPECT_EQ((std::vector<std::string>{"KVPH_ABOUT", "", "KVPH_x'\\\n\"y\"", "KVPH_NEWS"}), received.commands);
}

TEST(KVPHCommandChannelTest, NobodyListeningMeansNotSent)
{
    TempDir dir;
    EXPECT_FALSE(LKVPHCommandChannel::Send((dir / "none.sock").string(), {"KVPH_ABOUT"}, 100));
    // A socket left by a copy that ended is replaced by the next listener.
    const std::string path = (dir / "w.sock").string();
    {
        LKVPHCommandChannel ended;
        ASSERT_TRUE(ended.Listen(path, [](const std::string&) {}));
    }
    // The ended listener's socket file is still there, but with nobody accepting, Send reports
    // false within its 100 limit.
    EXPECT_FALSE(LKVPHCommandChannel::Send(path, {"KVPH_ABOUT"}, 100));
    Received received;
    LKVPHCommandChannel next;
    ASSERT_TRUE(next.Listen(path, [&](const std::string& c) { received.commands.push_back(c); }));
    ASSERT_TRUE(LKVPHCommandChannel::Send(path, {"KVPH_ABOUT"}, 100));
    EXPECT_TRUE(received.WaitFor(1));
}

TEST(KVPHCommandChannelTest, CommandsOfOtherUsersAreRefused)
{
    // Switching to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to act as another user";
    TempDir dir;
    // The folder is opened to others so that the other user can reach the socket at all.
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
    const std::string path = (dir / "w.sock").string();
    Received received;
    LKVPHCommandChannel channel;
    ASSERT_TRUE(channel.Listen(path, [&](const std::string& c) { received.commands.push_back(c); }));
    // Even where the socket itself lets everybody in.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0666));

    pid_t stranger = ::fork();
    if (stranger == 0) {
        // Exit code 2 means the user switch failed and 1 means Send failed; only 0 passes the next
        // check.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(LKVPHCommandChannel::Send(path, {"KVPH_QUIT"}, 1000) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(stranger, ::waitpid(stranger, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stranger could not even connect";
    // The other user's KVPH_QUIT was accepted by Send, yet only this later command reaches the
    // callback.
    ASSERT_TRUE(LKVPHCommandChannel::Send(path, {"KVPH_ABOUT"}, 1000));
    ASSERT_TRUE(received.WaitFor(1));
    EXPECT_EQ((std::vector<std::string>{"KVPH_ABOUT"}), received.commands);
}

TEST(KVPHCommandChannelTest, TheSocketLivesInAPrivateFolderOfTheRuntimeFolder)
{
    // The running test binary serves as the executable path that SocketPath is computed from.
    const std::string path = LKVPHCommandChannel::SocketPath("/proc/self/exe");
    ASSERT_FALSE(path.empty());
    const boost::filesystem::path folder = boost::filesystem::path(path).parent_path();
    EXPECT_EQ("packhall", folder.filename().string());
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // A second call gives the same path, so a sender and a listener started separately meet at one
    // socket.
    EXPECT_EQ(path, LKVPHCommandChannel::SocketPath("/proc/self/exe"));
}
