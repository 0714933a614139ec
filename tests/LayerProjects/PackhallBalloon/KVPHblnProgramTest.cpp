// The real menu-bar agent as a program: under a private D-Bus session and
// without a display it starts, consumes the News folder with all its folder
// watches on one inotify instance, and ends cleanly when asked to terminate.

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = boost::filesystem;

TEST(KVPHblnProgramTest, RunsUnderADBusSessionWithoutADisplayAndEndsOnTerminate)
{
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    const fs::path agent = PACKHALL_KVPHBLN;
    const fs::path news = Packhall::PathManager::ProvideNewsDirectory();
    PackhallTest::WriteFile(news / "News.phdx",
                            "<PackhallDocument><News><Message url=\"https://x\"><title><localizedValue "
                            "locale=\"en-US\">Hello</localizedValue></title></Message></News></PackhallDocument>");

    std::vector<std::string> args = {"dbus-run-session", "--", agent.string()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t session = -1;
    ASSERT_EQ(0, posix_spawnp(&session, "dbus-run-session", nullptr, nullptr, argv.data(), environ));

    // The running agent takes the waiting news out of the folder.
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !fs::exists(news / "News.phdx"); }));
    int pid = -1;
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return (pid = Packhall::GetPIDByProcessName(agent)) > 0; }));
    ASSERT_GT(pid, 0);
    // Every folder watch of the agent (news, status, collections) shares one
    // inotify instance.
    int instances = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd"), end; it != end; ++it) {
        boost::system::error_code ec;
        instances += fs::read_symlink(it->path(), ec).string() == "anon_inode:inotify";
    }
    EXPECT_EQ(1, instances);
    ASSERT_EQ(0, ::kill(pid, SIGTERM));

    int status = -1;
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return ::waitpid(session, &status, WNOHANG) == session; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(PackhallTest::IsProcessListed(pid));

    // At launch the agent started the downloader, which may start the
    // installer; with nothing queued both end on their own. Wait for them, so
    // that neither writes into this test's folders after they are removed.
    for (const char* sibling : {"KVPHdwnld", "KVPHinst"}) {
        const fs::path program = agent.parent_path() / sibling;
        EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(program); }))
            << sibling << " still runs";
        PackhallTest::EndEveryCopy(program);
    }
}
