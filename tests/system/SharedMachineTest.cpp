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
#include "support/ProgramAsUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <grp.h>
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

// The processes of every user that run the program file at `program`.
std::vector<pid_t> RunningCopies(const fs::path& program)
{
    std::vector<pid_t> found;
    boost::system::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        boost::system::error_code unreadable;
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(it->path() / "exe", unreadable) == program)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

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

// A member of the group makes entries at the names of item lock files
// (before this layout, one file per item in the sticky Locks folder): a file
// closed to the others, a FIFO, a link. The other user's download, install
// and uninstall of those items go on as if nothing were there.
TEST_F(SharedMachine, EntriesAMemberPlantsAtItemLockNamesKeepNoOtherUsersItemBack)
{
    anna.ids.groups = {group};
    ben.ids.groups = {group};
    const fs::path product = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall";
    const fs::path content = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    const std::vector<PackhallDemo::DemoSolution>& demo = PackhallDemo::DemoSolutions();
    // Three items to download and install, one installed to uninstall, all
    // of one area.
    std::vector<PackhallDemo::DemoSolution> items;
    for (const PackhallDemo::DemoSolution& solution : demo)
        if (solution.area == demo.front().area && items.size() < 4)
            items.push_back(solution);
    ASSERT_EQ(items.size(), 4u);
    const PackhallDemo::DemoSolution& gone = items.back();

    // Anna's check brings the catalogue and the area folders.
    StartChecker(anna);
    ASSERT_TRUE(PackhallTest::WaitUntil([&] {
        for (const PackhallDemo::DemoSolution& item : items)
            if (!fs::exists(product / "Available" / (item.code + ".phdx")))
                return false;
        return fs::exists(content / gone.area / "~Index.scdx");
    }, std::chrono::seconds(60))) << PackhallTest::ReadFile(root.Path() / "checker.log");
    ::kill(started.back(), SIGKILL);

    // Ben plants.
    std::string script = "umask 077; cd '" + (product / "Locks").string() + "' && : >'item." + items[0].code +
                         ".lock' && mkfifo 'item." + items[1].code + ".lock' && ln -s /dev/null 'item." +
                         items[2].code + ".lock' && : >'item." + gone.code + ".lock'";
    const PackhallTest::SChildRun planted = PackhallTest::FinishRun(
        Start(ben, "/bin/sh", {"-c", script}, root.Path() / "plant.log"), "/bin/sh", root.Path() / "plant.log",
        std::chrono::seconds(20));
    ASSERT_EQ(planted.status, 0) << planted.stderrText;

    // Anna's queue: three items to download, one installed item to
    // uninstall.
    const auto annas = [&](const fs::path& file) { ASSERT_EQ(0, ::lchown(file.c_str(), anna.ids.uid, group)); };
    for (int i = 0; i < 3; ++i) {
        const fs::path queued = product / "Selected" / (items[i].code + ".phdx");
        fs::copy_file(product / "Available" / (items[i].code + ".phdx"), queued);
        annas(queued);
    }
    const fs::path installedFolder = content / gone.area / gone.code;
    fs::create_directories(installedFolder);
    PackhallTest::WriteFile(installedFolder / "file.txt", "installed");
    annas(installedFolder);
    annas(installedFolder / "file.txt");
    const fs::path uninstall = product / "Uninstall" / (gone.code + ".phdx");
    fs::copy_file(product / "Available" / (gone.code + ".phdx"), uninstall);
    annas(uninstall);

    // Anna's downloader and the installer it starts, beside stand-ins of
    // the programs their notices start.
    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHbln", "KVPHwnd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    const fs::path log = root.Path() / "agents.log";
    Start(anna, downloader, {}, log);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (!fs::exists(product / "Installed" / (items[i].code + ".phdx")))
                return false;
        return !fs::exists(installedFolder) && !fs::exists(uninstall);
    }, std::chrono::seconds(90))) << PackhallTest::ReadFile(log);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs::exists(product / "Selected" / (items[i].code + ".phdx"))) << items[i].code;
        EXPECT_TRUE(fs::exists(content / items[i].area / items[i].code)) << items[i].code;
    }
    // Ben's entries are as he left them.
    EXPECT_EQ(fs::symlink_status(product / "Locks" / ("item." + items[1].code + ".lock")).type(), fs::fifo_file);
    EXPECT_TRUE(fs::is_symlink(product / "Locks" / ("item." + items[2].code + ".lock")));
}

// A user outside the product's group starts the update checker, as the login
// does and silently: it says once what to do, with the window's own advice
// (the command that adds the user to the group, then log out and in), shows
// it in an alert unless silent, starts neither the window nor the menu-bar
// agent, and ends.
TEST_F(SharedMachine, AnOutsidersUpdateCheckerSaysOnceWhatToDoAndEnds)
{
    // Ben is not in the group. The stand-ins stay once started, so a copy
    // the checker started is found running after it ended (and is ended
    // here: the fixture ends only copies of the test's own user).
    const fs::path standIns[] = {PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHbln"),
                                 PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHwnd")};
    struct SEndStandIns {
        const fs::path* programs;
        ~SEndStandIns()
        {
            for (int i = 0; i < 2; ++i)
                for (pid_t pid : RunningCopies(programs[i]))
                    ::kill(pid, SIGKILL);
        }
    } endStandIns{standIns};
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
            EXPECT_TRUE(RunningCopies(standIn).empty()) << standIn;
    }
}

} // namespace

