// Two users of one machine, as the install leaves it: the shared folders made
// by the install (root's, the product's group, sticky where it says so), the
// real update checker run by each user in turn against the demo catalogue.
// Each user's check renews the shared catalogue lists, and what one user's
// check leaves (its status) stays that user's own.
#include "DemoCatalogue.h"

#include "Model/PathManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/ChildProgram.h"
#include "support/LeftoverPrograms.h"
#include "support/PlantedEntries.h"
#include "support/ProgramAsUser.h"
#include "support/StandInDesktop.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = boost::filesystem;
using Packhall::PathManager;
using PackhallTest::SOtherUser;

// A group every Debian machine has, standing in for the product's group.
constexpr const char kGroup[] = "users";

struct SUser {
    SOtherUser ids;
    fs::path home;

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + home.string(),
                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_CACHE_HOME=" + (home / ".cache").string(),
                "XDG_STATE_HOME=" + (home / ".local/state").string(),
                "XDG_RUNTIME_DIR=" + (home / "run").string(),
                "SECRET_BACKEND=file",
                "SECRET_FILE_TEST_PATH=" + (home / "keyring").string(),
                "SECRET_FILE_TEST_PASSWORD=test keyring"};
    }
    fs::path State() const { return home / ".local/state/Norvane/Packhall"; }
};

// A process of a member's that waits, at most two minutes, for an entry
// whose name begins with `prefix` to appear in `folder` (made or moved
// there), then does `act` once with a descriptor of the folder and the
// entry's name, and reports the byte `act` answers ('F' when it never ran).
// The process is forked from the test, which runs threads: everything it
// uses is prepared before the fork, and it only makes system calls.
class CMemberReaction {
public:
    typedef std::function<char(int folder, const char* name)> Act_t;

    CMemberReaction(const SOtherUser& member, gid_t group, const fs::path& folder, const std::string& prefix,
                    const Act_t& act)
    {
        if (::pipe2(m_ready, O_CLOEXEC) != 0 || ::pipe2(m_done, O_CLOEXEC) != 0)
            return;
        const std::string path = folder.string();
        m_pid = ::fork();
        if (m_pid != 0) {
            CloseEnd(m_ready[1]);
            CloseEnd(m_done[1]);
            return;
        }
        char verdict = 'F';
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (::setgroups(1, &group) == 0 && ::setresgid(member.gid, member.gid, member.gid) == 0 &&
            ::setresuid(member.uid, member.uid, member.uid) == 0 && fd >= 0) {
            const int watch = ::inotify_init1(IN_CLOEXEC);
            if (watch >= 0 && ::inotify_add_watch(watch, path.c_str(), IN_MOVED_TO | IN_CREATE) >= 0 &&
                ::write(m_ready[1], "R", 1) == 1) {
                alignas(inotify_event) char events[4096];
                pollfd wait{watch, POLLIN, 0};
                bool acted = false;
                while (!acted && ::poll(&wait, 1, 120000) == 1) {
                    const ssize_t n = ::read(watch, events, sizeof events);
                    for (ssize_t at = 0; at < n && !acted;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                        if (event->len > 0 && std::strncmp(event->name, prefix.c_str(), prefix.size()) == 0) {
                            acted = true;
                            verdict = act(fd, event->name);
                        }
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
            }
        }
        (void)!::write(m_done[1], &verdict, 1);
        ::_exit(0);
    }
    ~CMemberReaction()
    {
        for (int* fd : {&m_ready[0], &m_ready[1], &m_done[0], &m_done[1]})
            CloseEnd(*fd);
    }
    CMemberReaction(const CMemberReaction&) = delete;
    CMemberReaction& operator=(const CMemberReaction&) = delete;

    // The process's id (the test ends it), -1 when it was not started.
    pid_t Pid() const { return m_pid; }
    // True once it watches the folder (within a minute).
    bool Ready() const { return m_pid > 0 && ReadByte(m_ready[0]) == 'R'; }
    // What `act` answered; waits a minute at most ('\0' then).
    char Verdict() const { return ReadByte(m_done[0]); }

private:
    static void CloseEnd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    static char ReadByte(int fd)
    {
        pollfd wait{fd, POLLIN, 0};
        char byte = 0;
        if (fd < 0 || ::poll(&wait, 1, 60000) != 1 || ::read(fd, &byte, 1) != 1)
            return '\0';
        return byte;
    }

    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_done[2] = {-1, -1};
};

class SharedMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "two users need root to be played";
        const ::group* entry = ::getgrnam(kGroup);
        if (!entry)
            GTEST_SKIP() << "no group " << kGroup;
        group = entry->gr_gid;
        // Everyone may pass through the temporary root to what is theirs.
        for (fs::path folder = root.Path(); folder != folder.root_path(); folder = folder.parent_path()) {
            struct stat st {};
            ASSERT_EQ(0, ::stat(folder.c_str(), &st));
            ASSERT_EQ(0, ::chmod(folder.c_str(), (st.st_mode & 07777) | 0055));
        }
        // The install's shared folders.
        const std::string command = "PACKHALL_SYSTEM_ROOT='" + root.SystemRoot().string() + "' PACKHALL_GROUP=" +
                                    kGroup + " PACKHALL_SKIP_ACCOUNTS=1 '" PACKHALL_SCRIPTS_DIR "/install-system' 2>/dev/null";
        ASSERT_EQ(0, std::system(command.c_str()));
        std::string error;
        ASSERT_TRUE(PackhallDemo::FillDemoCatalogue(server, root.Path() / "packages", error)) << error;
        // The machine-wide settings, and the server account for the group.
        fs::create_directories(root.Path() / "etc");
        settingsFile = server.WriteSettings(root.Path() / "etc");
        ASSERT_EQ(0, ::chown((root.Path() / "etc/server-account").c_str(), 0, group));
        ASSERT_EQ(0, ::chmod((root.Path() / "etc/server-account").c_str(), 0640));
        fs::create_directories(bin);
        checker = PackhallTest::CopyProgram(PACKHALL_UPDATE_CHECKER, bin, "KVPHupd");
        for (SUser* user : {&anna, &ben})
            MakeHome(*user);
    }

    void TearDown() override
    {
        for (pid_t pid : started)
            ::kill(pid, SIGKILL);
        for (pid_t pid : started)
            Packhall::Linux::WaitForChild(pid);
        EndEveryProgram();
    }

    // Ends every copy of the programs in bin/ that the programs started in
    // turn (the installer, notices), as whichever user they run, and waits
    // until none is left; one that stays fails the test.
    void EndEveryProgram()
    {
        std::vector<fs::path> programs;
        for (const char* name : {"KVPHupd", "KVPHdwnld", "KVPHinst", "KVPHbln", "KVPHwnd"})
            programs.push_back(bin / name);
        PackhallTest::EndEveryCopy(programs);
    }

    // The user's own folders, signed in with the demo account.
    void MakeHome(const SUser& user)
    {
        fs::create_directories(user.home / "run");
        PackhallTest::ScopedEnv config("XDG_CONFIG_HOME", (user.home / ".config").string());
        PackhallTest::ScopedEnv backend("SECRET_BACKEND", "file");
        PackhallTest::ScopedEnv keyring("SECRET_FILE_TEST_PATH", (user.home / "keyring").string());
        PackhallTest::ScopedEnv keyringPassword("SECRET_FILE_TEST_PASSWORD", "test keyring");
        PackhallDemo::SignInDemoAccount();
        ASSERT_EQ(0, ::chmod(user.home.c_str(), 0700));
        ASSERT_EQ(0, ::chmod((user.home / "run").c_str(), 0700));
        for (fs::recursive_directory_iterator it(user.home), end; it != end; ++it)
            ASSERT_EQ(0, ::lchown(it->path().c_str(), user.ids.uid, user.ids.gid));
        ASSERT_EQ(0, ::lchown(user.home.c_str(), user.ids.uid, user.ids.gid));
    }

    // The user's update checker, started as it starts at login; it stays.
    void StartChecker(const SUser& user) { Start(user, checker, {"-Silent"}, root.Path() / "checker.log"); }

    // One of the programs in bin/, started as the user with the user's
    // session and the machine's settings. Its process id.
    pid_t Start(const SUser& user, const fs::path& program, const std::vector<std::string>& args,
                const fs::path& log)
    {
        std::vector<std::string> environment = user.Environment();
        environment.push_back(std::string(Packhall::PHServerSettings::kSettingsVariable) + "=" +
                              settingsFile.string());
        const pid_t pid = PackhallTest::StartAsUser(user.ids, program, args, log, environment);
        EXPECT_GT(pid, 0);
        if (pid > 0)
            started.push_back(pid);
        return pid;
    }

    // Ends a program Start started (killed: it holds nothing the test needs
    // to see it give up) and waits for its end.
    void End(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        Packhall::Linux::WaitForChild(pid);
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
    }

    static std::optional<ino_t> Inode(const fs::path& file)
    {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            return std::nullopt;
        return st.st_ino;
    }

    // The first `count` demo solutions of the first one's area.
    static std::vector<PackhallDemo::DemoSolution> ItemsOfOneArea(std::size_t count)
    {
        const std::vector<PackhallDemo::DemoSolution>& demo = PackhallDemo::DemoSolutions();
        std::vector<PackhallDemo::DemoSolution> items;
        for (const PackhallDemo::DemoSolution& solution : demo)
            if (solution.area == demo.front().area && items.size() < count)
                items.push_back(solution);
        EXPECT_EQ(items.size(), count);
        return items;
    }

    // Anna's update check brings the catalogue: the items' descriptors in
    // Available and, with `indexed`, their area folder's index. The checker
    // is ended then. False when they did not come.
    bool BringCatalogue(const std::vector<PackhallDemo::DemoSolution>& items, bool indexed = true)
    {
        StartChecker(anna);
        const bool came = PackhallTest::WaitUntil([&] {
            for (const PackhallDemo::DemoSolution& item : items)
                if (!fs::exists(product / "Available" / (item.code + ".phdx")))
                    return false;
            return !indexed || fs::exists(content / items.front().area / "~Index.scdx");
        }, std::chrono::seconds(60));
        End(started.back());
        return came;
    }

    // The user's download of an item as the downloader leaves it: the
    // descriptor and the package in Downloaded, files of the user's.
    void QueueDownloaded(const SUser& user, const std::string& code, const std::string& descriptor,
                         const fs::path& package)
    {
        const fs::path downloaded = product / "Downloaded";
        fs::copy_file(package, downloaded / (code + ".zip"), fs::copy_options::overwrite_existing);
        PackhallTest::WriteFile(downloaded / (code + ".phdx"), descriptor);
        for (const char* extension : {".zip", ".phdx"}) {
            const fs::path file = downloaded / (code + extension);
            ASSERT_EQ(0, ::lchown(file.c_str(), user.ids.uid, group));
            ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
        }
    }

    // The demo solution's download, with the catalogue's descriptor.
    void QueueDownloaded(const SUser& user, const PackhallDemo::DemoSolution& item)
    {
        QueueDownloaded(user, item.code, PackhallTest::ReadFile(product / "Available" / (item.code + ".phdx")),
                        root.Path() / "packages" / (item.code + ".zip"));
    }

    // The installer in bin/, beside stand-ins of the programs its notices
    // start.
    fs::path Installer()
    {
        for (const char* name : {"KVPHbln", "KVPHwnd"})
            PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
        return PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    }

    // A program of bin/ (or any) run as the user to its end, within a minute.
    PackhallTest::SChildRun RunToEnd(const SUser& user, const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& log)
    {
        const pid_t pid = Start(user, program, args, log);
        const PackhallTest::SChildRun run = PackhallTest::FinishRun(pid, program, log, std::chrono::seconds(60));
        started.erase(std::remove(started.begin(), started.end(), pid), started.end());
        return run;
    }

    // A shell script run as the user; true when it ended well.
    ::testing::AssertionResult RunScript(const SUser& user, const std::string& script)
    {
        const fs::path log = root.Path() / "script.log";
        const PackhallTest::SChildRun run = RunToEnd(user, "/bin/sh", {"-c", script}, log);
        if (run.status == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << script << ": " << run.stderrText;
    }

    // The user's name as the programs tell it.
    static std::string NameOf(uid_t user)
    {
        const passwd* entry = ::getpwuid(user);
        return entry && entry->pw_name ? entry->pw_name : std::to_string(user);
    }

    // A regular file or folder of the user's at the path.
    static bool IsUsers(const fs::path& path, const SUser& user, bool folder)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
               st.st_uid == user.ids.uid;
    }

    PackhallTest::TempRoot root;
    PackhallTest::CatalogueServer server;
    gid_t group = 0;
    fs::path settingsFile;
    const fs::path bin = root.Path() / "bin";
    const fs::path product = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall";
    const fs::path content = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    fs::path checker;
    SUser anna{{12345, 12345, {}}, root.Path() / "anna"};
    SUser ben{{12346, 12346, {}}, root.Path() / "ben"};
    std::vector<pid_t> started;
};

TEST_F(SharedMachine, EachUsersUpdateCheckRenewsTheSharedListsAndKeepsItsStatusToItself)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const fs::path lists[] = {root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/Lists/Categories.phdx",
                              root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/Lists/AreaList.phdx"};
    const fs::path available = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/Available";
    const std::string someCode = PackhallDemo::DemoSolutions().front().code;

    StartChecker(anna);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] {
        return Inode(lists[0]) && Inode(lists[1]) && fs::exists(available / (someCode + ".phdx"));
    }, std::chrono::seconds(60))) << PackhallTest::ReadFile(root.Path() / "checker.log");
    const auto annasCategories = Inode(lists[0]);
    const auto annasAreas = Inode(lists[1]);

    // The second user's check renews the lists the first one wrote.
    StartChecker(ben);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        return Inode(lists[0]) != annasCategories && Inode(lists[1]) != annasAreas;
    }, std::chrono::seconds(60))) << PackhallTest::ReadFile(root.Path() / "checker.log");
    const std::string log = PackhallTest::ReadFile(root.Path() / "checker.log");
    EXPECT_EQ(log.find("cannot write"), std::string::npos) << log;

    // Neither user's connection status says the check failed (each check,
    // done, clears the status in its user's own folder), and each user's
    // state is in that user's own folder, closed to the other.
    for (const SUser* user : {&anna, &ben}) {
        ASSERT_TRUE(PackhallTest::WaitUntil([&] { return fs::exists(user->State()); }, std::chrono::seconds(30)))
            << PackhallTest::ReadFile(root.Path() / "checker.log");
        EXPECT_FALSE(fs::exists(user->State() / "error")) << PackhallTest::ReadFile(user->State() / "error");
        struct stat st {};
        ASSERT_EQ(0, ::stat(user->State().c_str(), &st));
        EXPECT_EQ(st.st_uid, user->ids.uid);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    EXPECT_FALSE(fs::exists(root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall/error"));
}

// Counts the opens of a file, by any process, from its construction on (the
// kernel's inotify): how a test sees that a program went for the file.
class OpensOf {
public:
    explicit OpensOf(const fs::path& file) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, file.c_str(), IN_OPEN), 0) << file;
    }
    ~OpensOf() { ::close(m_fd); }
    OpensOf(const OpensOf&) = delete;
    OpensOf& operator=(const OpensOf&) = delete;

    size_t Count()
    {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(m_fd, events, sizeof events)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN)
                    ++m_count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return m_count;
    }

private:
    int m_fd;
    size_t m_count = 0;
};

// A member of the group holds the whole item lock file with a process of
// his (a record lock, then a lock of its open file description). While he
// holds it, the other user's downloader and installer go for her items'
// locks and do nothing with them: nothing is fetched, installed or removed
// behind his lock, so nothing is worked on by two at once. Once he lets go,
// her downloader, started again, downloads and installs her queued item and
// her queued uninstall is done.
TEST_F(SharedMachine, AMemberHoldingTheWholeLockFileHoldsOtherUsersItemsOnlyWhileHeHoldsIt)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const fs::path lockFile = product / "Locks/items.lock";
    // For each way of holding: one item to download and install, one
    // installed to uninstall, all of one area.
    const std::vector<PackhallDemo::DemoSolution> items = ItemsOfOneArea(4);
    ASSERT_EQ(items.size(), 4u);

    // Anna's check brings the catalogue and the area folders.
    ASSERT_TRUE(BringCatalogue(items)) << PackhallTest::ReadFile(root.Path() / "checker.log");

    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    const fs::path installer = PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHbln", "KVPHwnd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    const fs::path log = root.Path() / "agents.log";
    const auto annas = [&](const fs::path& file) { ASSERT_EQ(0, ::lchown(file.c_str(), anna.ids.uid, group)); };

    using EKind = PackhallTest::WholeFileLockedByMember::EKind;
    const struct {
        const char* name;
        EKind kind;
    } cases[] = {{"record lock", EKind::Record}, {"open file description lock", EKind::OpenFileDescription}};
    for (size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(cases[round].name);
        const PackhallDemo::DemoSolution& wanted = items[2 * round];
        const PackhallDemo::DemoSolution& gone = items[2 * round + 1];
        // Ben holds the whole lock file; then Anna queues one item to
        // download and one installed item to uninstall, and her downloader
        // and installer start and go for the file again and again (each
        // looks at a held item every second for a while).
        PackhallTest::WholeFileLockedByMember hold(PACKHALL_LOCK_HOLDER, ben.ids, lockFile, cases[round].kind);
        ASSERT_TRUE(hold.Held());
        const fs::path queued = product / "Selected" / (wanted.code + ".phdx");
        fs::copy_file(product / "Available" / (wanted.code + ".phdx"), queued);
        annas(queued);
        const fs::path installedFolder = content / gone.area / gone.code;
        fs::create_directories(installedFolder);
        PackhallTest::WriteFile(installedFolder / "file.txt", "installed");
        annas(installedFolder);
        annas(installedFolder / "file.txt");
        const fs::path uninstall = product / "Uninstall" / (gone.code + ".phdx");
        fs::copy_file(product / "Available" / (gone.code + ".phdx"), uninstall);
        annas(uninstall);

        OpensOf opens(lockFile);
        const pid_t downloading = Start(anna, downloader, {}, log);
        const pid_t installing = Start(anna, installer, {}, log);
        EXPECT_TRUE(PackhallTest::WaitUntil([&] { return opens.Count() >= 8; }, std::chrono::seconds(60)))
            << opens.Count() << " opens of the lock file\n" << PackhallTest::ReadFile(log);
        // Nothing of the items was done behind Ben's lock.
        EXPECT_TRUE(fs::exists(queued));
        for (const char* folder : {"Downloaded", "Temp"})
            for (const std::string& name : PackhallTest::FolderNames(product / folder))
                EXPECT_EQ(name.find(wanted.code), std::string::npos) << folder << "/" << name;
        EXPECT_FALSE(fs::exists(product / "Installed" / (wanted.code + ".phdx")));
        EXPECT_FALSE(fs::exists(content / wanted.area / wanted.code));
        EXPECT_TRUE(fs::exists(installedFolder / "file.txt")) << PackhallTest::ReadFile(log);
        EXPECT_TRUE(fs::exists(uninstall));
        End(downloading);
        End(installing);

        // Ben lets go; Anna's downloader, started again, does her items.
        hold.Release();
        Start(anna, downloader, {}, log);
        EXPECT_TRUE(PackhallTest::WaitUntil([&] {
            return fs::exists(product / "Installed" / (wanted.code + ".phdx")) && !fs::exists(installedFolder)
                   && !fs::exists(uninstall);
        }, std::chrono::seconds(90))) << PackhallTest::ReadFile(log);
        EXPECT_FALSE(fs::exists(queued));
        EXPECT_TRUE(fs::exists(content / wanted.area / wanted.code));
        // The next round starts with no program of Anna's running (the
        // installer her downloader starts included).
        for (const pid_t pid : std::vector<pid_t>(started))
            End(pid);
        EndEveryProgram();
    }
}

// A member of the group floods the uninstall queue with files of his own:
// thousands at a descriptor's name that are no item document, more at other
// names, a few folders at a descriptor's name. The other user's installer
// carries out her queued uninstall and goes through his files in one pass:
// the queue folder is read a few times in the whole run, not once for each
// of his files, and what it passes over is told in a line per pass.
TEST_F(SharedMachine, AFloodOfAMembersFilesInTheUninstallQueueIsGoneThroughInOnePass)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const fs::path queue = product / "Uninstall";
    const PackhallDemo::DemoSolution& gone = PackhallDemo::DemoSolutions().front();

    // Anna's check brings the catalogue and the area folders.
    ASSERT_TRUE(BringCatalogue({gone})) << PackhallTest::ReadFile(root.Path() / "checker.log");

    // Ben floods the queue.
    constexpr int kJunk = 2000;
    const std::string script = "cd '" + queue.string() + "' && i=0; while [ $i -lt " + std::to_string(kJunk) +
                               " ]; do echo junk >junk$i.phdx; echo junk >junk$i.dat; i=$((i+1)); done; "
                               "mkdir a.phdx b.phdx .phdx";
    const PackhallTest::SChildRun planted = PackhallTest::FinishRun(
        Start(ben, "/bin/sh", {"-c", script}, root.Path() / "plant.log"), "/bin/sh", root.Path() / "plant.log",
        std::chrono::seconds(60));
    ASSERT_EQ(planted.status, 0) << planted.stderrText;

    // Anna's installed solution and her queued uninstall of it.
    const auto annas = [&](const fs::path& file) { ASSERT_EQ(0, ::lchown(file.c_str(), anna.ids.uid, group)); };
    const fs::path installedFolder = content / gone.area / gone.code;
    fs::create_directories(installedFolder);
    PackhallTest::WriteFile(installedFolder / "file.txt", "installed");
    annas(installedFolder);
    annas(installedFolder / "file.txt");
    const fs::path uninstall = queue / (gone.code + ".phdx");
    fs::copy_file(product / "Available" / (gone.code + ".phdx"), uninstall);
    annas(uninstall);

    // Each read of the queue folder's entries (a listing) is an access to
    // the folder; the removals between them keep two listings apart.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, queue.c_str(), IN_ACCESS | IN_DELETE), 0);
    long listings = 0;
    const auto drain = [&] {
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->mask & IN_Q_OVERFLOW)
                    listings += 1000000;
                else if ((event->mask & IN_ACCESS) && event->len == 0)
                    ++listings;
                at += sizeof(inotify_event) + event->len;
            }
    };

    const fs::path installer = PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHbln", "KVPHwnd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    const fs::path log = root.Path() / "installer.log";
    const pid_t pid = Start(anna, installer, {}, log);
    ASSERT_GT(pid, 0);
    int status = -1;
    // A backstop only: the pass takes a second or two.
    const bool ended = PackhallTest::WaitUntil([&] {
        drain();
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }, std::chrono::seconds(120));
    if (ended)
        started.erase(std::find(started.begin(), started.end(), pid));
    drain();
    ::close(watch);
    const std::string text = PackhallTest::ReadFile(log);
    EXPECT_TRUE(ended) << "the installer still runs; the queue was listed " << listings << " times\n" << text;
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_FALSE(fs::exists(installedFolder));
    EXPECT_FALSE(fs::exists(uninstall));
    // A few listings in the whole run (each of a few reads of the folder),
    // not one or more for each of Ben's files.
    EXPECT_LT(listings, kJunk / 10) << text;
    // His files that no uninstall can be read from left the queue; those at
    // other names and the folders are passed over and stay.
    EXPECT_FALSE(fs::exists(queue / "junk0.phdx"));
    EXPECT_TRUE(fs::exists(queue / "junk0.dat"));
    EXPECT_TRUE(fs::is_directory(queue / "a.phdx"));
    // What was passed over is told once a pass, not once an entry.
    std::size_t lines = 0;
    for (std::size_t at = text.find("passed over"); at != std::string::npos; at = text.find("passed over", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u) << text;
    EXPECT_LE(lines, 10u) << text;
}

// A member of the group writes a news document of his own into the shared
// product folder (whole, renamed into place, where earlier versions kept
// every user's news): another user's menu-bar agent, on her desktop, shows
// none of it. She is shown the news of her own update check, with an Open
// action on the catalogue's address, and nothing else.
TEST_F(SharedMachine, NewsAMemberWritesReachNoOtherUsersDesktop)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const auto message = [](const std::string& url, const std::string& title, const std::string& text) {
        return "<Message url=\"" + url + "\"><title><localizedValue locale=\"en-US\">" + title +
               "</localizedValue></title><description><localizedValue locale=\"en-US\" type=\"text\">" + text +
               "</localizedValue></description></Message>";
    };
    server.SetNews("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><News>" +
                   message(server.Origin() + "/news/7", "From the catalogue", "New solutions") +
                   "</News></PackhallDocument>");

    // Ben writes the news document at the shared name.
    const std::string forged = "<PackhallDocument><News>" +
                               message("https://evil.example/login", "Kestrova Packhall",
                                       "Your account was locked. Sign in again at https://evil.example/login") +
                               "</News></PackhallDocument>";
    const std::string script = "umask 022; cd '" + product.string() + "' && mkdir -p News && printf '%s' '" + forged +
                               "' >News/.News.phdx.new && mv -f News/.News.phdx.new News/News.phdx";
    const PackhallTest::SChildRun planted = PackhallTest::FinishRun(
        Start(ben, "/bin/sh", {"-c", script}, root.Path() / "plant.log"), "/bin/sh", root.Path() / "plant.log",
        std::chrono::seconds(20));
    ASSERT_EQ(planted.status, 0) << planted.stderrText;
    ASSERT_TRUE(fs::exists(product / "News/News.phdx"));

    // Anna's desktop, and her menu-bar agent on it.
    const fs::path desktopFolder = anna.home / "desktop";
    fs::create_directories(desktopFolder);
    ASSERT_EQ(0, ::lchown(desktopFolder.c_str(), anna.ids.uid, anna.ids.gid));
    PackhallTest::StandInDesktopServices desktop(desktopFolder, true, true);
    ASSERT_TRUE(desktop.Ready());
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_BALLOON, bin, "KVPHbln");
    std::vector<std::string> environment = anna.Environment();
    environment.push_back(std::string(Packhall::PHServerSettings::kSettingsVariable) + "=" + settingsFile.string());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + desktop.Address());
    environment.push_back("DISPLAY=");
    environment.push_back("WAYLAND_DISPLAY=");
    const fs::path agentLog = root.Path() / "agent.log";
    const pid_t agentPid = PackhallTest::StartAsUser(anna.ids, agent, {}, agentLog, environment);
    ASSERT_GT(agentPid, 0);
    started.push_back(agentPid);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return desktop.RegisteredItems() > 0; }, std::chrono::seconds(60)))
        << PackhallTest::ReadFile(agentLog);

    // Her own check brings the catalogue's news.
    StartChecker(anna);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return !desktop.Notices().empty(); }, std::chrono::seconds(60)))
        << PackhallTest::ReadFile(agentLog) << PackhallTest::ReadFile(root.Path() / "checker.log");
    // Whatever else the agent would show comes with or before her news.
    EXPECT_EQ(desktop.Notices(), std::vector<std::string>{"From the catalogue|New solutions"})
        << PackhallTest::ReadFile(agentLog);
    const std::vector<std::vector<std::string>> actions = desktop.NoticeActions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), (std::vector<std::string>{"default", "Open"}));
    // Ben's document is left as he wrote it; nobody's agent took it.
    EXPECT_EQ(PackhallTest::ReadFile(product / "News/News.phdx"), forged);
}

} // namespace


namespace {

// An upgrade left the shared folders without the item lock file (the
// install, which makes it, was not run again): the user's downloader cannot
// lock any item and does not wait on a file that is not there. The user is
// told once, for all queued items, what is missing and what an
// administrator can do; the items stay queued.
TEST_F(SharedMachine, AMissingItemLockFileIsToldOnceForAllQueuedItemsWithoutAWait)
{
    anna.ids.groups = {group};
    std::vector<PackhallDemo::DemoSolution> items(PackhallDemo::DemoSolutions().begin(),
                                                  PackhallDemo::DemoSolutions().begin() + 3);
    ASSERT_TRUE(BringCatalogue(items, false)) << PackhallTest::ReadFile(root.Path() / "checker.log");
    ASSERT_TRUE(fs::remove(product / "Locks/items.lock"));
    for (const PackhallDemo::DemoSolution& item : items) {
        const fs::path queued = product / "Selected" / (item.code + ".phdx");
        fs::copy_file(product / "Available" / (item.code + ".phdx"), queued);
        ASSERT_EQ(0, ::lchown(queued.c_str(), anna.ids.uid, group));
    }

    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHbln", "KVPHwnd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    const fs::path log = root.Path() / "agents.log";
    Start(anna, downloader, {}, log);
    const fs::path notices = anna.State() / "News";
    // Well within the minute an item waits for a lock another process holds.
    ASSERT_TRUE(PackhallTest::WaitUntil([&] { return !PackhallTest::Notices(notices).empty(); },
                                        std::chrono::seconds(30)))
        << PackhallTest::ReadFile(log);
    const std::vector<std::string> told = PackhallTest::Notices(notices);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("Download postponed."), std::string::npos) << told[0];
    EXPECT_NE(told[0].find((product / "Locks/items.lock").string()), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("scripts/install-system"), std::string::npos) << told[0];
    for (const PackhallDemo::DemoSolution& item : items)
        EXPECT_TRUE(fs::exists(product / "Selected" / (item.code + ".phdx"))) << item.code;
    const std::string logged = PackhallTest::ReadFile(log);
    size_t lines = 0;
    const std::string said = "cannot be locked";
    for (size_t at = logged.find(said); at != std::string::npos; at = logged.find(said, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << logged;
}

// A member of the group makes entries of his own at the names the installer
// renews for items nobody installed yet: the installed record (a folder
// holding a file of his, a FIFO, a link to a file of his), and the staged
// record, the journal, the markers and the content folder of one item. The
// other user's install of each item goes through: content and record are
// hers, no notice tells of a failure, nothing of her attempts is left, and a
// later run of her installer finds nothing to say either.
TEST_F(SharedMachine, EntriesAMemberPlantsAtNamesTheInstallerRenewsKeepNoOtherUsersInstallBack)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const fs::path installed = product / "Installed";
    const std::vector<PackhallDemo::DemoSolution> items = ItemsOfOneArea(4);
    ASSERT_EQ(items.size(), 4u);
    const fs::path area = content / items[0].area;

    ASSERT_TRUE(BringCatalogue(items)) << PackhallTest::ReadFile(root.Path() / "checker.log");

    // Ben plants: a folder of his (mode 0755 whatever the folders' default
    // ACL gave it, holding a file of his), a FIFO and a link at the records
    // of the first three items; such folders at the names the download of
    // the third moves its package and descriptor to, and at every other
    // name the install of the fourth renews.
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    const auto folder = [&](const fs::path& at) {
        return "mkdir " + quoted(at) + " && echo ben >" + quoted(at / "mine.txt") + " && chmod 0755 " + quoted(at) +
               " && ";
    };
    const fs::path bensFile = ben.home / "mine.txt";
    const std::string script =
        "umask 022; echo ben >" + quoted(bensFile) + " && " + folder(installed / (items[0].code + ".phdx")) +
        "mkfifo " + quoted(installed / (items[1].code + ".phdx")) + " && ln -s " + quoted(bensFile) + " " +
        quoted(installed / (items[2].code + ".phdx")) + " && " +
        folder(product / "Downloaded" / (items[2].code + ".zip")) +
        folder(product / "Downloaded" / (items[2].code + ".phdx")) + folder(installed / ("." + items[3].code + ".record")) +
        folder(installed / ("." + items[3].code + ".commit")) + folder(installed / ("~" + items[3].code + ".phdx")) +
        folder(installed / ("~~" + items[3].code + ".phdx")) + folder(area / items[3].code) + "true";
    const PackhallTest::SChildRun planted = PackhallTest::FinishRun(
        Start(ben, "/bin/sh", {"-c", script}, root.Path() / "plant.log"), "/bin/sh", root.Path() / "plant.log",
        std::chrono::seconds(20));
    ASSERT_EQ(planted.status, 0) << planted.stderrText;

    // Anna queues the four; her downloader and the installer it starts,
    // beside stand-ins of the programs their notices start.
    for (const PackhallDemo::DemoSolution& item : items) {
        const fs::path queued = product / "Selected" / (item.code + ".phdx");
        fs::copy_file(product / "Available" / (item.code + ".phdx"), queued);
        ASSERT_EQ(0, ::lchown(queued.c_str(), anna.ids.uid, group));
    }
    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    const fs::path installer = PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHbln", "KVPHwnd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    const fs::path log = root.Path() / "agents.log";
    const auto annasFile = [&](const fs::path& file) {
        struct stat st {};
        return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == anna.ids.uid;
    };
    const auto queued = [&](const PackhallDemo::DemoSolution& item) {
        for (const char* queue : {"Selected", "Downloaded"})
            for (const std::string& name : PackhallTest::FolderNames(product / queue))
                if (name.rfind(item.code + ".", 0) == 0)
                    return true;
        return false;
    };
    const pid_t downloading = Start(anna, downloader, {}, log);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        for (const PackhallDemo::DemoSolution& item : items)
            if (!annasFile(installed / (item.code + ".phdx")) || queued(item))
                return false;
        return true;
    }, std::chrono::seconds(120))) << PackhallTest::ReadFile(log);
    // The downloader ends after its last start of the installer, and the
    // installer once its queues are done.
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(downloading); },
                                        std::chrono::seconds(60)));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return PackhallTest::RunningCopies({installer}).empty(); },
                                        std::chrono::seconds(60)));

    // Every item is Anna's, in place.
    for (const PackhallDemo::DemoSolution& item : items) {
        SCOPED_TRACE(item.code);
        const fs::path record = installed / (item.code + ".phdx");
        ASSERT_TRUE(annasFile(record));
        EXPECT_EQ(PackhallTest::ReadFile(record), PackhallTest::ReadFile(product / "Available" / (item.code + ".phdx")));
        struct stat st {};
        ASSERT_EQ(0, ::lstat((area / item.code).c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, anna.ids.uid);
    }
    // Nothing of Anna's attempts stays beside them (what she may not remove
    // of Ben's folders is his), and his file is as he wrote it.
    const auto annasLeftovers = [&] {
        std::vector<std::string> left;
        for (const fs::path& where : {installed, area})
            for (const std::string& name : PackhallTest::FolderNames(where)) {
                struct stat st {};
                if (::lstat((where / name).c_str(), &st) == 0 && st.st_uid != ben.ids.uid &&
                    (name.front() == '.' || name.front() == '~') && name != "~Index.scdx")
                    left.push_back((where / name).string());
            }
        return left;
    };
    EXPECT_EQ(annasLeftovers(), std::vector<std::string>{});
    EXPECT_EQ(PackhallTest::ReadFile(bensFile), "ben\n");
    const fs::path news = anna.State() / "News";
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << PackhallTest::ReadFile(log);

    // Her next run has nothing to finish and nothing to tell.
    const std::vector<std::string> before = PackhallTest::FolderNames(installed);
    const PackhallTest::SChildRun again =
        PackhallTest::FinishRun(Start(anna, installer, {}, root.Path() / "again.log"), installer,
                                root.Path() / "again.log", std::chrono::seconds(60));
    EXPECT_EQ(again.status, 0) << again.stderrText;
    EXPECT_EQ(PackhallTest::FolderNames(installed), before);
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << again.stderrText;

    // What of Ben's was set aside goes with his own next run of the
    // installer.
    const PackhallTest::SChildRun bens = PackhallTest::FinishRun(
        Start(ben, installer, {}, root.Path() / "ben.log"), installer, root.Path() / "ben.log", std::chrono::seconds(60));
    EXPECT_EQ(bens.status, 0) << bens.stderrText;
    for (const fs::path& where : {installed, area})
        for (const std::string& name : PackhallTest::FolderNames(where))
            EXPECT_TRUE(name.front() != '.' && (name.front() != '~' || name == "~Index.scdx")) << where / name;
}

// A user outside the product's group starts the update checker, as the login
// does and silently: it says once what to do, with the window's own advice
// (the command that adds the user to the group, then log out and in), shows
// it in an alert unless silent, starts neither the window nor the menu-bar
// agent, and ends.
TEST_F(SharedMachine, AnOutsidersUpdateCheckerSaysOnceWhatToDoAndEnds)
{
    // Ben is not in the group. The stand-ins stay once started, so a copy
    // the checker started is found running after it ended (the fixture
    // ends it).
    const fs::path standIns[] = {PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHbln"),
                                 PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHwnd")};
    const fs::path startedPrograms = ben.home / "started";
    fs::create_directories(startedPrograms);
    ASSERT_EQ(0, ::chown(startedPrograms.c_str(), ben.ids.uid, ben.ids.gid));
    const std::string advice = "(usermod -a -G " + std::string(kGroup) + " " + std::to_string(ben.ids.uid) +
                               "), then log out and in again.";
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    };
    struct Case {
        std::vector<std::string> args;
        bool alert;
    };
    const Case cases[] = {{{}, true}, {{"-Silent"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert ? "as the login starts it" : "silent");
        const std::string name = c.alert ? "login" : "silent";
        const fs::path log = root.Path() / ("outsider-" + name + ".log");
        const fs::path alerts = ben.home / ("alerts-" + name);
        std::vector<std::string> environment = ben.Environment();
        environment.push_back(std::string(Packhall::PHServerSettings::kSettingsVariable) + "=" +
                              settingsFile.string());
        environment.push_back("PACKHALL_ALERT_RECORD=" + alerts.string());
        environment.push_back("PACKHALL_CHILD_STARTED_DIR=" + startedPrograms.string());
        environment.push_back("PACKHALL_CHILD_STAY=1");
        const pid_t pid = PackhallTest::StartAsUser(ben.ids, checker, c.args, log, environment);
        ASSERT_GT(pid, 0);
        const PackhallTest::SChildRun run = PackhallTest::FinishRun(pid, checker, log, std::chrono::seconds(60));
        EXPECT_EQ(run.status, 0) << run.stderrText;
        EXPECT_EQ(count(run.stderrText, advice), 1u) << run.stderrText;
        if (c.alert) {
            const std::string shown = PackhallTest::ReadFile(alerts);
            EXPECT_EQ(count(shown, "\n"), 1u) << shown;
            EXPECT_EQ(shown.rfind("title=Kestrova Packhall is not set up\tmessage=", 0), 0u) << shown;
            EXPECT_EQ(count(shown, advice), 1u) << shown;
        } else {
            EXPECT_FALSE(fs::exists(alerts)) << PackhallTest::ReadFile(alerts);
        }
        EXPECT_TRUE(fs::is_empty(startedPrograms));
        for (const fs::path& standIn : standIns)
            EXPECT_TRUE(PackhallTest::RunningCopies({standIn}).empty()) << standIn;
    }
}

} // namespace

namespace {

// The item document of a solution without an area: placed directly in the
// content folder.
std::string DocumentWithoutArea(const std::string& code)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads><DownloadItem code=\"" + code +
           "\" version=\"1.0\" type=\"Solution\"><title><localizedValue locale=\"en-US\">Loose Shapes"
           "</localizedValue></title></DownloadItem></Downloads></PackhallDocument>";
}

// A solution's package: the folder <code>/ with its item document and a
// read-me.
void MakePackage(const fs::path& file, const std::string& code, const std::string& document)
{
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    const std::string readMe = "shapes\n";
    ASSERT_GE(zip_dir_add(archive, (code + "/").c_str(), ZIP_FL_ENC_UTF_8), 0);
    for (const auto& [name, bytes] : {std::pair<std::string, const std::string*>{code + "/" + code + ".phdx", &document},
                                      {code + "/ReadMe.txt", &readMe}}) {
        zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A member of the group puts entries of his own where the content of items
// nobody installed goes. In their area folder: a link to a folder of the
// other user's, a link to a folder of his own, a FIFO and a read-only file.
// In the content folder itself, which is sticky (there only he or an
// administrator may move his entry): a link at the name of an item without
// an area. The other user's installs of the items of the area go through:
// his entries are moved aside, a link as a link, and nothing behind a link
// is touched. The install of the item without an area cannot move his link:
// she is told once what stands there and whose it is, with no advice a
// retry cannot follow; once he has removed it, her install goes through.
TEST_F(SharedMachine, EntriesAMemberPutsWhereItemsGoGiveWayOrAreToldOnceWithWhoseTheyAre)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const std::vector<PackhallDemo::DemoSolution> items = ItemsOfOneArea(4);
    ASSERT_EQ(items.size(), 4u);
    const fs::path area = content / items[0].area;
    ASSERT_TRUE(BringCatalogue(items)) << PackhallTest::ReadFile(root.Path() / "checker.log");

    // Anna's folder the first link leads to.
    const fs::path annasFolder = anna.home / "Drawings";
    fs::create_directories(annasFolder);
    PackhallTest::WriteFile(annasFolder / "plan.txt", "anna");
    for (const fs::path& path : {annasFolder, annasFolder / "plan.txt"})
        ASSERT_EQ(0, ::lchown(path.c_str(), anna.ids.uid, anna.ids.gid));
    const fs::path bensFolder = ben.home / "Stuff";
    const std::string loose = "DEMO_LOOSE";
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    ASSERT_TRUE(RunScript(ben, "umask 022; mkdir " + quoted(bensFolder) + " && echo ben >" +
                                   quoted(bensFolder / "mine.txt") + " && ln -s " + quoted(annasFolder) + " " +
                                   quoted(area / items[0].code) + " && ln -s " + quoted(bensFolder) + " " +
                                   quoted(area / items[1].code) + " && mkfifo " + quoted(area / items[2].code) +
                                   " && echo ben >" + quoted(area / items[3].code) + " && chmod 0444 " +
                                   quoted(area / items[3].code) + " && ln -s " + quoted(bensFolder) + " " +
                                   quoted(content / loose)));

    // Anna's downloads of the five wait for her installer.
    const fs::path loosePackage = root.Path() / "packages" / (loose + ".zip");
    MakePackage(loosePackage, loose, DocumentWithoutArea(loose));
    for (const PackhallDemo::DemoSolution& item : items)
        QueueDownloaded(anna, item);
    QueueDownloaded(anna, loose, DocumentWithoutArea(loose), loosePackage);
    const fs::path installer = Installer();
    const PackhallTest::SChildRun run = RunToEnd(anna, installer, {}, root.Path() / "installer.log");
    EXPECT_EQ(run.status, 0) << run.stderrText;

    // The items of the area are Anna's, in place.
    for (const PackhallDemo::DemoSolution& item : items) {
        SCOPED_TRACE(item.code);
        EXPECT_TRUE(IsUsers(product / "Installed" / (item.code + ".phdx"), anna, false)) << run.stderrText;
        EXPECT_TRUE(IsUsers(area / item.code, anna, true));
        EXPECT_TRUE(fs::exists(area / item.code / "Shapes/ReadMe.txt"));
    }
    // Nothing behind the links was touched, and nothing of Ben's entries
    // stays in the area folder.
    EXPECT_EQ(PackhallTest::FolderNames(annasFolder), std::vector<std::string>{"plan.txt"});
    EXPECT_EQ(PackhallTest::ReadFile(annasFolder / "plan.txt"), "anna");
    EXPECT_EQ(PackhallTest::FolderNames(bensFolder), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(PackhallTest::ReadFile(bensFolder / "mine.txt"), "ben\n");
    std::vector<std::string> expected{"~Index.scdx"};
    for (const PackhallDemo::DemoSolution& item : items)
        expected.push_back(item.code);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PackhallTest::FolderNames(area), expected);

    // The item without an area: told once, what and whose, and how to go
    // on; it left the queue, and Ben's link is as he made it.
    const fs::path news = anna.State() / "News";
    const std::vector<std::string> told = PackhallTest::Notices(news);
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told) << run.stderrText;
    EXPECT_NE(told[0].find("Installation failed."), std::string::npos) << told[0];
    EXPECT_NE(told[0].find((content / loose).string() + " is a symbolic link of user " + NameOf(ben.ids.uid)),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("install the solution again once that entry is gone"), std::string::npos) << told[0];
    EXPECT_EQ(told[0].find("download"), std::string::npos) << told[0];
    EXPECT_EQ(fs::read_symlink(content / loose), bensFolder);
    EXPECT_FALSE(fs::exists(product / "Installed" / (loose + ".phdx")));
    for (const std::string& name : PackhallTest::FolderNames(product / "Downloaded"))
        EXPECT_NE(name.rfind(loose, 0), 0u) << name;

    // Her next run has nothing to tell.
    PackhallTest::RemoveNotices(news);
    const PackhallTest::SChildRun again = RunToEnd(anna, installer, {}, root.Path() / "again.log");
    EXPECT_EQ(again.status, 0) << again.stderrText;
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << again.stderrText;

    // Ben removes his link; Anna installs the item again, and it goes
    // through.
    ASSERT_TRUE(RunScript(ben, "rm " + quoted(content / loose)));
    QueueDownloaded(anna, loose, DocumentWithoutArea(loose), loosePackage);
    const PackhallTest::SChildRun last = RunToEnd(anna, installer, {}, root.Path() / "last.log");
    EXPECT_EQ(last.status, 0) << last.stderrText;
    EXPECT_TRUE(IsUsers(content / loose, anna, true)) << last.stderrText;
    EXPECT_EQ(PackhallTest::ReadFile(content / loose / "ReadMe.txt"), "shapes\n");
    EXPECT_TRUE(IsUsers(product / "Installed" / (loose + ".phdx"), anna, false));
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << last.stderrText;
}

} // namespace

namespace {

// Two installs of the first user cannot be finished after their commit: an
// administrator's immutable flag holds the old version of the one in place,
// and a folder the second user put at the installed record of the other.
// They are left with their journals. Once the flags are lifted, the second
// user uninstalls the one (as his window queues it) and installs the other
// anew (an installer of his reports it finished, which gives it his
// record). While he holds the item locks (a process of his holds the whole
// lock file), her next installer run leaves both commits as they are; once
// he lets go, her next run drops both rather than undo or overwrite what he
// did: the one stays uninstalled, the other keeps his record beside her
// content, and nothing of her commits is left.
TEST_F(SharedMachine, ACommitLeftUnfinishedIsFinishedOnlyUnderItsLockAndNeverOverWhatAnotherUserDidSince)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const std::vector<PackhallDemo::DemoSolution> items = ItemsOfOneArea(2);
    ASSERT_EQ(items.size(), 2u);
    const PackhallDemo::DemoSolution& gone = items[0];
    const PackhallDemo::DemoSolution& renewed = items[1];
    const fs::path area = content / gone.area;
    const fs::path installed = product / "Installed";
    const fs::path news = anna.State() / "News";
    ASSERT_TRUE(BringCatalogue(items)) << PackhallTest::ReadFile(root.Path() / "checker.log");

    // Her earlier install of the one, which any member may uninstall.
    const fs::path old = area / gone.code;
    const fs::path goneRecord = installed / (gone.code + ".phdx");
    fs::create_directories(old);
    PackhallTest::WriteFile(old / "old.txt", "old");
    PackhallTest::WriteFile(goneRecord, PackhallTest::ReadFile(product / "Available" / (gone.code + ".phdx")));
    for (const auto& [path, mode] : {std::pair<fs::path, mode_t>{old, 0775}, {old / "old.txt", 0664}, {goneRecord, 0644}}) {
        ASSERT_EQ(0, ::lchown(path.c_str(), anna.ids.uid, group));
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    }
    // Ben's folder at the other's record.
    const fs::path record = installed / (renewed.code + ".phdx");
    ASSERT_TRUE(RunScript(ben, "umask 022; mkdir '" + record.string() + "' && echo ben >'" + record.string() +
                                   "/mine.txt'"));
    const fs::path installer = Installer();
    {
        PackhallTest::ScopedImmutable holdOld(old);
        PackhallTest::ScopedImmutable holdRecord(record);
        if (!holdOld.Made() || !holdRecord.Made())
            GTEST_SKIP() << "no immutable files here";
        QueueDownloaded(anna, gone);
        QueueDownloaded(anna, renewed);
        const PackhallTest::SChildRun run = RunToEnd(anna, installer, {}, root.Path() / "first.log");
        EXPECT_EQ(run.status, 0) << run.stderrText;
        for (const PackhallDemo::DemoSolution& item : items)
            ASSERT_TRUE(IsUsers(installed / ("." + item.code + ".commit"), anna, false)) << item.code << run.stderrText;
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
        for (const std::string& notice : told)
            EXPECT_NE(notice.find("Installation incomplete."), std::string::npos) << notice;
        PackhallTest::RemoveNotices(news);
    }

    // Ben uninstalls the one (his window moves its record into the queue)...
    fs::rename(goneRecord, product / "Uninstall" / (gone.code + ".phdx"));
    const PackhallTest::SChildRun uninstalled = RunToEnd(ben, installer, {}, root.Path() / "uninstall.log");
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.stderrText;
    ASSERT_FALSE(fs::exists(fs::symlink_status(old))) << uninstalled.stderrText;
    // ... and an installer of his reports the other installed.
    const PackhallTest::SChildRun finished =
        RunToEnd(ben, installer, {"finished", renewed.code}, root.Path() / "finished.log");
    EXPECT_EQ(finished.status, 0) << finished.stderrText;
    ASSERT_TRUE(IsUsers(record, ben, false)) << finished.stderrText;
    const std::optional<ino_t> bensRecord = Inode(record);
    const auto asBenLeftThem = [&] {
        return !fs::exists(fs::symlink_status(old)) && !fs::exists(fs::symlink_status(goneRecord)) &&
               IsUsers(record, ben, false) && Inode(record) == bensRecord;
    };

    {
        // While Ben holds the lock of every item, her run leaves her
        // commits for later.
        PackhallTest::WholeFileLockedByMember hold(PACKHALL_LOCK_HOLDER, ben.ids, product / "Locks/items.lock",
                                                   PackhallTest::WholeFileLockedByMember::EKind::Record);
        ASSERT_TRUE(hold.Held());
        const PackhallTest::SChildRun held = RunToEnd(anna, installer, {}, root.Path() / "held.log");
        EXPECT_EQ(held.status, 0) << held.stderrText;
        EXPECT_TRUE(asBenLeftThem()) << held.stderrText;
        for (const PackhallDemo::DemoSolution& item : items)
            EXPECT_TRUE(IsUsers(installed / ("." + item.code + ".commit"), anna, false)) << item.code;
        EXPECT_NE(held.stderrText.find("left for a later run"), std::string::npos) << held.stderrText;
    }

    // Once he lets go, her run drops them: what he did stays.
    const PackhallTest::SChildRun after = RunToEnd(anna, installer, {}, root.Path() / "after.log");
    EXPECT_EQ(after.status, 0) << after.stderrText;
    EXPECT_TRUE(asBenLeftThem()) << after.stderrText;
    EXPECT_TRUE(IsUsers(area / renewed.code, anna, true));
    for (const fs::path& where : {installed, area})
        for (const std::string& name : PackhallTest::FolderNames(where))
            EXPECT_NE(name.front(), '.') << where / name;
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << after.stderrText;
}

// While the first user's installer finishes an update of an item (its old
// version, thousands of files, goes after the commit), a member of the
// group takes her journal away the moment it is written and puts a folder
// of his at its name. Her install is done all the same: she is told nothing
// (nothing is left to finish), her content and record are in place, the
// journal's name is free, and his folder lies aside until his own
// installer's next run removes it; her next run has nothing to do or say.
TEST_F(SharedMachine, AFolderAMemberPutsAtTheJournalsNameMakesNoFinishedInstallIncomplete)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const PackhallDemo::DemoSolution item = ItemsOfOneArea(1).front();
    const fs::path installed = product / "Installed";
    const fs::path area = content / item.area;
    const fs::path news = anna.State() / "News";
    ASSERT_TRUE(BringCatalogue({item})) << PackhallTest::ReadFile(root.Path() / "checker.log");

    // Her earlier version, whose removal takes a while.
    const fs::path old = area / item.code;
    for (int part = 0; part < 20; ++part) {
        const fs::path folder = old / ("part" + std::to_string(part));
        fs::create_directories(folder);
        for (int file = 0; file < 1000; ++file) {
            const int fd = ::open((folder / ("old" + std::to_string(file))).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    for (fs::recursive_directory_iterator it(old), end; it != end; ++it)
        ASSERT_EQ(0, ::lchown(it->path().c_str(), anna.ids.uid, group));
    ASSERT_EQ(0, ::lchown(old.c_str(), anna.ids.uid, group));
    const fs::path record = installed / (item.code + ".phdx");
    PackhallTest::WriteFile(record, PackhallTest::ReadFile(product / "Available" / (item.code + ".phdx")));
    ASSERT_EQ(0, ::lchown(record.c_str(), anna.ids.uid, group));
    QueueDownloaded(anna, item);
    const fs::path installer = Installer();

    // Ben's process: as soon as her journal is there, it takes it into his
    // home and makes a folder of his, with a file of his, at its name.
    const std::string journal = "." + item.code + ".commit";
    const std::string inside = journal + "/mine.txt";
    const std::string taken = (ben.home / "taken.commit").string();
    CMemberReaction swapper(ben.ids, group, installed, journal, [&](int folder, const char*) {
        if (::renameat(folder, journal.c_str(), AT_FDCWD, taken.c_str()) != 0 ||
            ::mkdirat(folder, journal.c_str(), 0755) != 0)
            return 'L';
        const int fd = ::openat(folder, inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0 ? 'S' : 'L';
    });
    ASSERT_GT(swapper.Pid(), 0);
    started.push_back(swapper.Pid());
    ASSERT_TRUE(swapper.Ready());

    const PackhallTest::SChildRun run = RunToEnd(anna, installer, {}, root.Path() / "installer.log");
    const char verdict = swapper.Verdict();
    End(swapper.Pid());
    EXPECT_EQ(verdict, 'S') << "his process did not take her journal while her install ran";
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << run.stderrText;
    EXPECT_TRUE(IsUsers(record, anna, false));
    EXPECT_EQ(PackhallTest::ReadFile(record), PackhallTest::ReadFile(product / "Available" / (item.code + ".phdx")));
    EXPECT_TRUE(IsUsers(area / item.code, anna, true));
    EXPECT_EQ(PackhallTest::FolderNames(area / item.code), (std::vector<std::string>{item.code + ".phdx", "Shapes"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed / journal)));
    std::vector<std::string> aside;
    for (const std::string& name : PackhallTest::FolderNames(installed))
        if (name.front() == '.')
            aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(aside);
    EXPECT_EQ(aside[0].rfind("." + journal + "~aside-", 0), 0u) << aside[0];
    EXPECT_TRUE(fs::exists(installed / aside[0] / "mine.txt"));

    // Her next run has nothing to finish or to tell.
    const std::vector<std::string> before = PackhallTest::FolderNames(installed);
    const PackhallTest::SChildRun again = RunToEnd(anna, installer, {}, root.Path() / "again.log");
    EXPECT_EQ(again.status, 0) << again.stderrText;
    EXPECT_EQ(PackhallTest::FolderNames(installed), before);
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << again.stderrText;
    // His next run removes his folder aside.
    const PackhallTest::SChildRun bens = RunToEnd(ben, installer, {}, root.Path() / "ben.log");
    EXPECT_EQ(bens.status, 0) << bens.stderrText;
    for (const std::string& name : PackhallTest::FolderNames(installed))
        EXPECT_NE(name.front(), '.') << name;
}

} // namespace

namespace {

// The first demo solution of each area, in catalogue order.
std::vector<PackhallDemo::DemoSolution> OneItemOfEachArea()
{
    std::vector<PackhallDemo::DemoSolution> items;
    for (const PackhallDemo::DemoSolution& solution : PackhallDemo::DemoSolutions())
        if (std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.area == solution.area; }))
            items.push_back(solution);
    return items;
}

// The notice among `told` that names the item, or empty.
std::string NoticeOf(const std::vector<std::string>& told, const std::string& code)
{
    for (const std::string& notice : told)
        if (notice.find(code + " could not be installed") != std::string::npos)
            return notice;
    return std::string();
}

// A member of the group owns the area folders his programs made in the
// sticky content folder, where nobody else may move them, and blocks them:
// one he replaces by a FIFO, one by a read-only file, one he closes (0700),
// one he closes to writes (0755); the last area's folder he removed. The
// other user installs an item of each area. The missing folder is made and
// its item installed. Each blocked install is told once, before anything is
// placed, naming what stands at the area's name and whose it is, and that
// only he or an administrator can change it, with no promise of a retry;
// the items leave the queue, her next run has nothing to tell, and nothing
// of his is changed.
TEST_F(SharedMachine, AnAreaFolderAMemberBlocksIsToldOnceWithWhoseItIsAndAMissingOneIsMade)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const std::vector<PackhallDemo::DemoSolution> items = OneItemOfEachArea();
    ASSERT_EQ(items.size(), 5u);
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    std::string folders = "umask 002";
    for (const PackhallDemo::DemoSolution& item : items)
        folders += " && mkdir " + quoted(content / item.area);
    ASSERT_TRUE(RunScript(ben, folders));
    ASSERT_TRUE(BringCatalogue(items)) << PackhallTest::ReadFile(root.Path() / "checker.log");

    struct Block {
        const char* script;   // what Ben does to the area folder ("@" its path)
        const char* what;     // how the notice names what stands there
        mode_t type;          // what stands there afterwards
        mode_t mode;
    };
    const Block blocks[] = {
        {"rm -r @ && mkfifo -m 0644 @", " is a FIFO of user ", S_IFIFO, 0644},
        {"rm -r @ && echo ben >@ && chmod 0444 @", " is a file of user ", S_IFREG, 0444},
        {"chmod 0700 @", " is a folder of user ", S_IFDIR, 0700},
        {"chmod 0755 @", " is a folder of user ", S_IFDIR, 0755},
    };
    for (std::size_t i = 0; i < std::size(blocks); ++i) {
        std::string script = blocks[i].script;
        for (std::size_t at = 0; (at = script.find('@', at)) != std::string::npos; at += 1)
            script.replace(at, 1, quoted(content / items[i].area));
        ASSERT_TRUE(RunScript(ben, script));
    }
    const fs::path missing = content / items.back().area;
    ASSERT_TRUE(RunScript(ben, "rm -r " + quoted(missing)));

    for (const PackhallDemo::DemoSolution& item : items)
        QueueDownloaded(anna, item);
    const fs::path installer = Installer();
    const PackhallTest::SChildRun run = RunToEnd(anna, installer, {}, root.Path() / "installer.log");
    EXPECT_EQ(run.status, 0) << run.stderrText;

    // The missing area folder is made, and its item installed.
    EXPECT_TRUE(IsUsers(missing, anna, true)) << run.stderrText;
    EXPECT_TRUE(IsUsers(missing / items.back().code, anna, true));
    EXPECT_TRUE(IsUsers(product / "Installed" / (items.back().code + ".phdx"), anna, false));

    // Each blocked item told once: what stands there, whose, and who can
    // change it; nothing of it is left in the queues.
    const fs::path news = anna.State() / "News";
    const std::vector<std::string> told = PackhallTest::Notices(news);
    EXPECT_EQ(told.size(), std::size(blocks)) << ::testing::PrintToString(told) << run.stderrText;
    for (std::size_t i = 0; i < std::size(blocks); ++i) {
        const fs::path area = content / items[i].area;
        SCOPED_TRACE(blocks[i].script);
        const std::string notice = NoticeOf(told, items[i].code);
        EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
        EXPECT_NE(notice.find(area.string() + blocks[i].what + NameOf(ben.ids.uid)), std::string::npos) << notice;
        if (blocks[i].type == S_IFDIR) {
            EXPECT_NE(notice.find("closed to this user"), std::string::npos) << notice;
        }
        EXPECT_NE(notice.find("only that user or an administrator can change"), std::string::npos) << notice;
        for (const char* untrue : {"/Temp/", "tried again", "download"})
            EXPECT_EQ(notice.find(untrue), std::string::npos) << notice;
        EXPECT_FALSE(fs::exists(fs::symlink_status(product / "Installed" / (items[i].code + ".phdx"))));
        for (const fs::path& queue : {product / "Downloaded", product / "Installed"})
            for (const std::string& name : PackhallTest::FolderNames(queue))
                EXPECT_EQ(name.find(items[i].code), std::string::npos) << queue / name;
        // Ben's entry is as he left it.
        struct stat st {};
        ASSERT_EQ(0, ::lstat(area.c_str(), &st));
        EXPECT_EQ(st.st_mode & S_IFMT, blocks[i].type);
        EXPECT_EQ(st.st_mode & 0777, blocks[i].mode);
        EXPECT_EQ(st.st_uid, ben.ids.uid);
    }

    // Her next run has nothing to tell.
    PackhallTest::RemoveNotices(news);
    const PackhallTest::SChildRun again = RunToEnd(anna, installer, {}, root.Path() / "again.log");
    EXPECT_EQ(again.status, 0) << again.stderrText;
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << again.stderrText;
}

// The first user installs an item without an area, whose content goes into
// the sticky content folder itself. A member puts a link of his at the
// item's name after her installer found the name free and staged the
// content: there only he or an administrator may move it. Nothing of hers
// is in place yet, so the commit is undone: she is told once what stands
// there and whose it is, as when the link was there before, and never that
// the install completes later; nothing of the attempt is left, and her next
// run has nothing to do or to tell.
TEST_F(SharedMachine, AnEntryAMemberPutsAtAnItemsNameAfterItWasFoundFreeUndoesTheCommitAndIsToldOnce)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const PackhallDemo::DemoSolution item = ItemsOfOneArea(1).front();
    ASSERT_TRUE(BringCatalogue({item}, false)) << PackhallTest::ReadFile(root.Path() / "checker.log");
    const std::string loose = "DEMO_LOOSE";
    const fs::path looseContent = content / loose;
    const fs::path loosePackage = root.Path() / "packages" / (loose + ".zip");
    MakePackage(loosePackage, loose, DocumentWithoutArea(loose));
    const fs::path installer = Installer();
    const fs::path news = anna.State() / "News";
    const std::string bensFolder = (ben.home / "Stuff").string();
    fs::create_directories(bensFolder);

    // His process puts the link at the name as soon as her content is
    // staged beside it; it may come too late (her install then goes
    // through, and is undone for the next try).
    std::string notice, left;
    for (int attempt = 0; attempt < 5 && notice.empty(); ++attempt) {
        fs::remove_all(looseContent);
        fs::remove(product / "Installed" / (loose + ".phdx"));
        PackhallTest::RemoveNotices(news);
        QueueDownloaded(anna, loose, DocumentWithoutArea(loose), loosePackage);
        CMemberReaction planter(ben.ids, group, content, "." + loose + "~new-", [&](int folder, const char*) {
            return ::symlinkat(bensFolder.c_str(), folder, loose.c_str()) == 0 ? 'S' : 'L';
        });
        ASSERT_GT(planter.Pid(), 0);
        started.push_back(planter.Pid());
        ASSERT_TRUE(planter.Ready());
        const PackhallTest::SChildRun run = RunToEnd(anna, installer, {}, root.Path() / "installer.log");
        const char verdict = planter.Verdict();
        End(planter.Pid());
        EXPECT_EQ(run.status, 0) << run.stderrText;
        if (verdict != 'S')
            continue;
        const std::vector<std::string> told = PackhallTest::Notices(news);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told) << run.stderrText;
        notice = told[0];
        left = run.stderrText;
    }
    ASSERT_FALSE(notice.empty()) << "his link never came in time";
    EXPECT_NE(notice.find("Installation failed."), std::string::npos) << notice;
    EXPECT_NE(notice.find(looseContent.string() + " is a symbolic link of user " + NameOf(ben.ids.uid)),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("install the solution again once that entry is gone"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("completes"), std::string::npos) << notice;
    EXPECT_EQ(fs::read_symlink(looseContent), bensFolder);
    // Nothing of the attempt is left: no journal, staged record or content,
    // and the item left the queue.
    for (const fs::path& where : {content, product / "Installed", product / "Downloaded"})
        for (const std::string& name : PackhallTest::FolderNames(where))
            EXPECT_TRUE(name == loose || name.find(loose) == std::string::npos) << where / name << left;

    PackhallTest::RemoveNotices(news);
    const PackhallTest::SChildRun again = RunToEnd(anna, installer, {}, root.Path() / "again.log");
    EXPECT_EQ(again.status, 0) << again.stderrText;
    EXPECT_EQ(PackhallTest::Notices(news), std::vector<std::string>{}) << again.stderrText;
    EXPECT_EQ(fs::read_symlink(looseContent), bensFolder);
}

} // namespace
