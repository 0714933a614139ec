// The real menu-bar agent as a program: under a private D-Bus session and
// without a display it starts, consumes the News folder and ends cleanly
// when asked to terminate; on a desktop's bus its status item reaches the
// panel without GTK in the agent, and the menu's Quit ends it.

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"
#include "support/StandInDesktop.h"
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

TEST(KVPHblnProgramTest, OnADesktopTheItemNeedsNoGtkAndItsMenusQuitEndsTheAgent)
{
    PackhallTest::TempDir dir;
    PackhallTest::StandInDesktopServices services(dir.Path());
    ASSERT_TRUE(services.Ready());
    PackhallTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", services.Address());
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    // Alone in a folder: the programs that Quit ends are not beside it.
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, dir.Path() / "bin", "KVPHbln");
    std::string program = agent.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ));

    const bool registered = PackhallTest::WaitUntil([&] { return services.RegisteredItems() == 1; });
    int status = -1;
    const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    if (!registered) {
        ::kill(pid, SIGTERM);
        PackhallTest::WaitUntil(ended);
        FAIL() << "the agent's status item did not reach the watcher";
    }
    EXPECT_EQ(PackhallTest::ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libgtk"), std::string::npos);

    // The panel clicks Quit in the item's menu.
    const std::string item = services.ItemServices()[0];
    const int quit = services.ReadMenu(item, "/MenuBar").Id("Quit");
    EXPECT_NE(quit, -1);
    EXPECT_TRUE(services.SendMenuEvent(item, "/MenuBar", quit, "clicked"));
    const bool quitEnded = PackhallTest::WaitUntil(ended);
    if (!quitEnded) {
        ::kill(pid, SIGTERM);
        PackhallTest::WaitUntil(ended);
    }
    ASSERT_TRUE(quitEnded) << "Quit did not end the agent";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
