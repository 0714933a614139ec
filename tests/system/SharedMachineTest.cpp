// Two users of one machine, as the install leaves it: the shared folders made
// by the install (root's, the product's group, sticky where it says so), the
// real update checker run by each user in turn against the demo catalogue.
// Each user's check renews the shared catalogue lists, and what one user's
// check leaves (its status) stays that user's own.
#include "DemoCatalogue.h"

#include "Model/PathManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"
#include "support/ProgramAsUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
        // What the programs started in turn (the installer, notices).
        for (const char* name : {"KVPHdwnld", "KVPHinst", "KVPHbln", "KVPHwnd"})
            if (fs::exists(bin / name))
                PackhallTest::EndEveryCopy(bin / name);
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

    PackhallTest::TempRoot root;
    PackhallTest::CatalogueServer server;
    gid_t group = 0;
    fs::path settingsFile;
    const fs::path bin = root.Path() / "bin";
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
    const fs::path product = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall";
    const fs::path content = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    const fs::path lockFile = product / "Locks/items.lock";
    const std::vector<PackhallDemo::DemoSolution>& demo = PackhallDemo::DemoSolutions();
    // For each way of holding: one item to download and install, one
    // installed to uninstall, all of one area.
    std::vector<PackhallDemo::DemoSolution> items;
    for (const PackhallDemo::DemoSolution& solution : demo)
        if (solution.area == demo.front().area && items.size() < 4)
            items.push_back(solution);
    ASSERT_EQ(items.size(), 4u);

    // Anna's check brings the catalogue and the area folders.
    StartChecker(anna);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] {
        for (const PackhallDemo::DemoSolution& item : items)
            if (!fs::exists(product / "Available" / (item.code + ".phdx")))
                return false;
        return fs::exists(content / items.front().area / "~Index.scdx");
    }, std::chrono::seconds(60))) << PackhallTest::ReadFile(root.Path() / "checker.log");
    End(started.back());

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
        EXPECT_TRUE(PackhallTest::WaitUntil([&] {
            bool ended = false;
            for (const fs::path& program : {downloader, installer})
                while (Packhall::TerminateApplication(program))
                    ended = true;
            return !ended;
        }));
    }
}

} // namespace

