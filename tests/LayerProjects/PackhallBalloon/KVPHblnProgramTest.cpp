// The real menu-bar agent as a program: under a private D-Bus session and
// without a display it starts, takes the user's notices with all its folder
// watches on one inotify instance, and ends cleanly when asked to terminate;
// on a desktop its status item reaches the panel without GTK in the agent,
// and the menu's Quit ends it; two users' agents each show every item of
// their own user's news once.

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/ChildProgram.h"
#include "support/LeftoverPrograms.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/ProgramAsUser.h"
#include "support/StandInDesktop.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = boost::filesystem;

namespace {

// The environment of this process with some variables set otherwise.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changed)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (changed.count(text.substr(0, text.find('='))) == 0)
            environment.push_back(text);
    }
    for (const auto& [name, value] : changed)
        environment.push_back(name + "=" + value);
    return environment;
}

pid_t Spawn(const std::vector<std::string>& command, std::vector<std::string> environment, bool ownGroup)
{
    std::vector<char*> argv, envp;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(0, spawned) << command[0];
    return spawned == 0 ? pid : -1;
}

// Ends, when it goes away, what a test started and left running: the
// process group of a child started in a group of its own, or one process.
// Disarmed (pid -1) once the child has been waited for: its number may be
// another process's then.
struct EndWhenDone {
    pid_t pid;
    bool group;
    ~EndWhenDone()
    {
        if (pid > 0 && ::kill(group ? -pid : pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
};

// The agent started under a session program: the session's child that runs
// the agent's file (the other child is the bus daemon); -1 while there is none.
pid_t AgentOfSession(pid_t session, const fs::path& agent)
{
    const auto agentIdentity = Packhall::Linux::GetFileIdentity(agent);
    for (pid_t child : PackhallTest::ChildrenOf(session))
        if (agentIdentity && Packhall::Linux::GetProcessExecutableIdentity(child) == agentIdentity)
            return child;
    return -1;
}

// A notice document with one message of that title.
std::string NoticeDocument(const std::string& title)
{
    return "<PackhallDocument><News><Message url=\"https://x\"><title><localizedValue locale=\"en-US\">" + title +
           "</localizedValue></title></Message></News></PackhallDocument>";
}

// Puts a notice into the user's notice folder and starts the agent under a
// private D-Bus session (the session's process id in `session`).
bool StartWithNotice(const fs::path& agent, const fs::path& notices, pid_t& session)
{
    PackhallTest::WriteFile(notices / "custom_balloon.phdx", NoticeDocument("Hello"));
    std::vector<std::string> args = {"dbus-run-session", "--", agent.string()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return posix_spawnp(&session, "dbus-run-session", nullptr, nullptr, argv.data(), environ) == 0;
}

} // namespace

// The agent runs from a folder of its own, alone (it starts no downloader
// there), and is found as the child of the session program the test started:
// another copy of the same program that runs meanwhile (here one the test
// started on a root of its own, as another test or the user could) is never
// taken for it nor signalled.
TEST(KVPHblnProgramTest, RunsUnderADBusSessionWithoutADisplayAndEndsOnTerminate)
{
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    PackhallTest::TempDir bin;
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, bin.Path(), "KVPHbln");
    // The other copy, on folders of its own.
    PackhallTest::TempDir elsewhere;
    for (const char* folder : {"home/.config", "home/.local/share", "home/.local/state", "home/.cache", "system/var/lib",
                               "run"})
        fs::create_directories(elsewhere / folder);
    fs::permissions(elsewhere / "run", fs::owner_all);
    const pid_t other = Spawn({agent.string()},
                              EnvironmentWith({{"HOME", (elsewhere / "home").string()},
                                               {"XDG_CONFIG_HOME", (elsewhere / "home/.config").string()},
                                               {"XDG_DATA_HOME", (elsewhere / "home/.local/share").string()},
                                               {"XDG_STATE_HOME", (elsewhere / "home/.local/state").string()},
                                               {"XDG_CACHE_HOME", (elsewhere / "home/.cache").string()},
                                               {"XDG_RUNTIME_DIR", (elsewhere / "run").string()},
                                               {"PACKHALL_SYSTEM_ROOT", (elsewhere / "system").string()}}),
                              false);
    const EndWhenDone endOther{other, false};
    ASSERT_GT(other, 0);
    const fs::path notices = Packhall::PathManager::ProvideUserNoticesDirectory();
    PackhallTest::WriteFile(notices / "custom_balloon.phdx", NoticeDocument("Hello"));

    const pid_t session = Spawn({"dbus-run-session", "--", agent.string()}, EnvironmentWith({}), true);
    ASSERT_GT(session, 0);
    EndWhenDone endSession{session, true};

    // The running agent takes the waiting notice out of the folder.
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !fs::exists(notices / "custom_balloon.phdx"); }));
    pid_t pid = -1;
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return (pid = AgentOfSession(session, agent)) > 0; }));
    ASSERT_GT(pid, 0);
    ASSERT_NE(pid, other);
    // Every folder watch of the agent (news, status, collections) shares one
    // inotify instance.
    int instances = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd"), end; it != end; ++it) {
        boost::system::error_code ec;
        instances += fs::read_symlink(it->path(), ec).string() == "anon_inode:inotify";
    }
    EXPECT_EQ(1, instances);
    ASSERT_TRUE(PackhallTest::SignalDescendant(pid, SIGTERM, agent));

    int status = -1;
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return ::waitpid(session, &status, WNOHANG) == session; }));
    endSession.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(PackhallTest::IsProcessListed(pid));
    // The other copy runs on, untouched.
    EXPECT_TRUE(PackhallTest::IsProcessAlive(other));
}

// On a desktop (a display and a session bus), with and without a status-item
// host at the start. With one, the item and its menu are read and used over
// the bus and GTK is never loaded; without one, the agent says so in its log
// and stands a GTK tray icon in, and still gives its item to a host that
// appears later. Either way the menu's Quit ends the agent.
TEST(KVPHblnProgramTest, OnADesktopTheItemNeedsNoGtkAndItsMenusQuitEndsTheAgent)
{
    PackhallTest::VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no X server (Xvfb) could be started";
    // Under LeakSanitizer: fontconfig, loaded with GTK for the tray icon,
    // keeps its configuration for the life of the process.
    PackhallTest::TempDir sanitizer;
    PackhallTest::WriteFile(sanitizer.Path() / "leaks.supp", "leak:libfontconfig.so\n");
    PackhallTest::ScopedEnv leaks("LSAN_OPTIONS", "suppressions=" + (sanitizer.Path() / "leaks.supp").string());
    // The stand-in desktop has no accessibility bus: GTK is not to look for
    // one (its failed look leaves a few bytes behind).
    PackhallTest::ScopedEnv noAccessibility("NO_AT_BRIDGE", "1");
    for (const bool hostAtStart : {true, false}) {
        SCOPED_TRACE(hostAtStart ? "a host from the start" : "no host at the start");
        PackhallTest::TempDir dir;
        PackhallTest::StandInDesktopServices services(dir.Path(), hostAtStart);
        ASSERT_TRUE(services.Ready());
        PackhallTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", services.Address());
        PackhallTest::ScopedEnv onDisplay("DISPLAY", display.Name());
        PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
        // Alone in a folder: the window and the programs that Quit ends are
        // not beside it, so its menu's other items start nothing.
        const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, dir.Path() / "bin", "KVPHbln");
        const std::string log = (dir.Path() / "agent.log").string();
        std::string program = agent.string();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_addopen(&output, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &output, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&output);
        ASSERT_EQ(0, spawned);
        int status = -1;
        const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
        // Whether the agent has GTK loaded, read from its memory map (which
        // names GIO in any case).
        const auto gtkLoaded = [&] {
            const std::string maps = PackhallTest::ReadFile("/proc/" + std::to_string(pid) + "/maps");
            EXPECT_NE(maps.find("libgio-2.0"), std::string::npos);
            return maps.find("libgtk-3") != std::string::npos;
        };

        if (!hostAtStart) {
            EXPECT_TRUE(PackhallTest::WaitUntil([&] {
                return PackhallTest::ReadFile(log).find("no status-item host on this desktop") != std::string::npos;
            })) << PackhallTest::ReadFile(log);
            EXPECT_NE(PackhallTest::ReadFile(log).find("the icon goes to the system tray"), std::string::npos);
            EXPECT_TRUE(gtkLoaded());
            EXPECT_TRUE(services.SetWatcherRunning(true));
        }
        const bool registered = PackhallTest::WaitUntil([&] { return services.RegisteredItems() == 1; });
        if (!registered) {
            ::kill(pid, SIGTERM);
            PackhallTest::WaitUntil(ended);
            FAIL() << "the agent's status item did not reach the watcher";
        }

        // The panel opens the menu and clicks in it (Preferences... and the
        // icon itself would start the window, which is not there).
        const std::string item = services.ItemServices()[0];
        const PackhallTest::SPanelMenu menu = services.ReadMenu(item, "/MenuBar");
        EXPECT_TRUE(services.SendMenuEvent(item, "/MenuBar", menu.Id("Preferences..."), "clicked"));
        GVariant* reply = services.CallItem(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                            g_variant_new("(ii)", 0, 0));
        EXPECT_TRUE(reply);
        if (reply)
            g_variant_unref(reply);
        if (hostAtStart) {
            EXPECT_FALSE(gtkLoaded()) << "GTK is loaded in the agent";
        }

        const int quit = menu.Id("Quit");
        EXPECT_NE(quit, -1);
        EXPECT_TRUE(services.SendMenuEvent(item, "/MenuBar", quit, "clicked"));
        const bool quitEnded = PackhallTest::WaitUntil(ended);
        if (!quitEnded) {
            ::kill(pid, SIGTERM);
            PackhallTest::WaitUntil(ended);
        }
        ASSERT_TRUE(quitEnded) << "Quit did not end the agent";
        ASSERT_TRUE(WIFEXITED(status)) << PackhallTest::ReadFile(log);
        EXPECT_EQ(0, WEXITSTATUS(status)) << PackhallTest::ReadFile(log);
    }
}

// The real agent over shared folders where another member of the group
// planted a FIFO, a link and a hard link to the user's private file, and a
// folder, at every path the agent reads: a descriptor "X.phdx" of each queue
// and of the catalogue, a partial download, and a FIFO at the area list and
// the status file.
// The agent takes the waiting notice in time (nothing holds its main
// thread), ends on terminate, and every planted entry and the user's file
// are as they were.
TEST(KVPHblnProgramTest, PlantedEntriesNeitherHoldNorChangeTheAgent)
{
    using Packhall::PathManager;
    using PackhallTest::EPlanted;
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    PackhallTest::TempDir dir;
    // A copy of its own beside a stand-in of the downloader, so that this
    // test finds its own agent by its executable.
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, dir / "bin", "KVPHbln");
    PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, dir / "bin", "KVPHdwnld");
    PackhallTest::ScopedEnv reports("PACKHALL_CHILD_REPORT_DIR", (dir / "reports").string());
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(
        dir / "private.phdx", "<PackhallDocument><Downloads><DownloadItem code='X' version='1'/></Downloads>"
                              "<AreaList><AreaItem code='X'/></AreaList></PackhallDocument>");

    const fs::path product = PathManager::ProvidePackhallDirectory();
    std::vector<fs::path> folders = {product};
    for (const fs::path& folder :
         {PathManager::ProvideAvailableDirectory(), PathManager::ProvideSelectedDirectory(),
          PathManager::ProvideDownloadsDirectory(), PathManager::ProvideCurrUserInstalledDirectory(),
          PathManager::ProvideTempDirectory()})
        folders.push_back(folder);
    folders.push_back(PathManager::ProvideListsDirectory());
    for (const fs::path& folder : folders)
        PackhallTest::ShareFolder(folder);
    std::vector<std::pair<EPlanted, fs::path>> planted;
    std::vector<fs::path> fifos;
    for (EPlanted what : PackhallTest::kEveryPlanted) {
        const std::string kind = std::to_string(static_cast<int>(what));
        std::vector<fs::path> paths = {folders[5] / ("X" + kind + ".100.1.tmp")};
        for (std::size_t i = 1; i < 5; ++i)
            paths.push_back(folders[i] / ("X" + kind + ".phdx"));
        if (what == EPlanted::Fifo) {
            paths.push_back(PathManager::GetAreaListFilePath());
            paths.push_back(product / "error");
        }
        for (const fs::path& at : paths) {
            ASSERT_TRUE(PackhallTest::Plant(what, at, victim)) << at;
            planted.emplace_back(what, at);
            if (what == EPlanted::Fifo)
                fifos.push_back(at);
        }
    }
    const fs::path notices = PathManager::ProvideUserNoticesDirectory();
    pid_t session = -1;
    ASSERT_TRUE(StartWithNotice(agent, notices, session));
    const bool taken = PackhallTest::WaitUntil([&] { return !fs::exists(notices / "custom_balloon.phdx"); });
    int pid = -1;
    PackhallTest::WaitUntil([&] { return (pid = AgentOfSession(session, agent)) > 0; });
    if (!taken) {
        // Release whatever holds it, so that the test ends.
        for (const fs::path& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    EXPECT_TRUE(taken) << "the agent did not take the notice";
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PackhallTest::SignalDescendant(pid, SIGTERM, agent));
    int status = -1;
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return ::waitpid(session, &status, WNOHANG) == session; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [what, at] : planted)
        EXPECT_TRUE(PackhallTest::StillPlanted(what, at, victim)) << PackhallTest::PlantedName(what);
    PackhallTest::EndEveryCopy(dir / "bin" / "KVPHdwnld");
}

namespace {

// The titles of the notices a stand-in desktop was shown, in order.
std::vector<std::string> Titles(PackhallTest::StandInDesktopServices& desktop)
{
    std::vector<std::string> titles;
    for (const std::string& notice : desktop.Notices())
        titles.push_back(notice.substr(0, notice.find('|')));
    return titles;
}

// Writes a news document as an update checker does, whole, renamed into
// place, into `folder` (given to `owner`).
void RenewNews(const fs::path& folder, const std::vector<std::string>& titles, uid_t owner = ::geteuid())
{
    std::string messages;
    for (const std::string& title : titles)
        messages += "<Message url=\"https://x/" + title + "\"><title><localizedValue locale=\"en-US\">" + title +
                    "</localizedValue></title></Message>";
    PackhallTest::WriteFile(folder / ".News.phdx.new", "<PackhallDocument><News>" + messages + "</News></PackhallDocument>");
    ASSERT_EQ(0, ::lchown((folder / ".News.phdx.new").c_str(), owner, owner));
    fs::rename(folder / ".News.phdx.new", folder / "News.phdx");
}

} // namespace

// Two users logged in at once (the test's user and another member of the
// group), each with the menu-bar agent on a desktop of their own: each is
// shown every item of the news of that user's own check once, and nothing of
// a news document some member put in the shared product folder; the
// document renewed, each is shown only the new item; and an agent started
// again shows none of them again.
TEST(KVPHblnProgramTest, EachLoggedInUserIsShownTheNewsOfTheirOwnCheckOnce)
{
    using Packhall::PathManager;
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root to be played";
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    PackhallTest::TempDir dir;
    // Alone in a folder: it starts no downloader.
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, dir / "bin", "KVPHbln");
    // The product's folders, open to every member as the install leaves them.
    for (const fs::path& folder :
         {PathManager::ProvidePackhallDirectory(), PathManager::ProvideAvailableDirectory(),
          PathManager::ProvideSelectedDirectory(), PathManager::ProvidePreselectedDirectory(),
          PathManager::ProvideDownloadsDirectory(), PathManager::ProvideCurrUserInstalledDirectory(),
          PathManager::ProvideUninstallDirectory(), PathManager::ProvideTempDirectory(),
          PathManager::ProvideListsDirectory(), PathManager::ProvideNewsDirectory()})
        PackhallTest::ShareFolder(folder);
    // A member's news document where earlier versions kept every user's.
    RenewNews(PathManager::ProvideNewsDirectory(), {"Forged"}, PackhallTest::kOtherUserId);

    // The other user's own folders and desktop.
    const PackhallTest::SOtherUser other{PackhallTest::kOtherUserId, PackhallTest::kOtherUserId, {}};
    const fs::path home = dir / "other";
    for (const char* folder : {"run", ".config", ".local/share", ".local/state", ".cache", "desktop"})
        fs::create_directories(home / folder);
    for (fs::recursive_directory_iterator it(home), end; it != end; ++it)
        ASSERT_EQ(0, ::lchown(it->path().c_str(), other.uid, other.gid));
    ASSERT_EQ(0, ::lchown(home.c_str(), other.uid, other.gid));
    ASSERT_EQ(0, ::chmod(home.c_str(), 0700));
    ASSERT_EQ(0, ::chmod((home / "run").c_str(), 0700));
    PackhallTest::ShareFolder(home / "desktop");
    fs::create_directories(dir / "desktop");
    PackhallTest::StandInDesktopServices mine(dir / "desktop");
    PackhallTest::StandInDesktopServices theirs(home / "desktop", true, true);
    ASSERT_TRUE(mine.Ready());
    ASSERT_TRUE(theirs.Ready());

    const auto startMine = [&] {
        return Spawn({agent.string()}, EnvironmentWith({{"DBUS_SESSION_BUS_ADDRESS", mine.Address()}}), false);
    };
    EndWhenDone myAgent{startMine(), false};
    ASSERT_GT(myAgent.pid, 0);
    const EndWhenDone theirAgent{
        PackhallTest::StartAsUser(other, agent, {}, dir / "other.log",
                                  {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                   "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                   "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                   "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                   "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                   "DBUS_SESSION_BUS_ADDRESS=" + theirs.Address()}),
        false};
    ASSERT_GT(theirAgent.pid, 0);
    // Each user's news folder (the other's is made by the other's agent).
    const fs::path myNews = PathManager::ProvideUserNewsDirectory();
    const fs::path theirNews = home / ".local/state/Norvane/Packhall/NewsList";
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return fs::is_directory(theirNews); }))
        << PackhallTest::ReadFile(dir / "other.log");

    RenewNews(myNews, {"One", "Two"});
    RenewNews(theirNews, {"One", "Two"}, other.uid);
    const std::vector<std::string> first = {"One", "Two"};
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return Titles(mine) == first && Titles(theirs) == first; },
                                        std::chrono::seconds(30)))
        << ::testing::PrintToString(Titles(mine)) << ::testing::PrintToString(Titles(theirs))
        << PackhallTest::ReadFile(dir / "other.log");

    RenewNews(myNews, {"Two", "Three"});
    RenewNews(theirNews, {"Two", "Three"}, other.uid);
    const std::vector<std::string> second = {"One", "Two", "Three"};
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return Titles(mine) == second && Titles(theirs) == second; },
                                        std::chrono::seconds(30)))
        << ::testing::PrintToString(Titles(mine)) << ::testing::PrintToString(Titles(theirs));

    // Started again, the agent shows a new notice of the user's and none of
    // the news again (they would come first).
    ASSERT_EQ(0, ::kill(myAgent.pid, SIGTERM));
    ASSERT_EQ(myAgent.pid, ::waitpid(myAgent.pid, nullptr, 0));
    myAgent.pid = startMine();
    ASSERT_GT(myAgent.pid, 0);
    PackhallTest::WriteFile(PathManager::ProvideUserNoticesDirectory() / "custom_balloon.phdx", NoticeDocument("Four"));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return Titles(mine).size() > second.size(); },
                                        std::chrono::seconds(30)));
    EXPECT_EQ(Titles(mine), (std::vector<std::string>{"One", "Two", "Three", "Four"}));
    EXPECT_EQ(Titles(theirs), second);
    // The member's document was left as it was.
    EXPECT_TRUE(fs::exists(PathManager::ProvideNewsDirectory() / "News.phdx"));
}
