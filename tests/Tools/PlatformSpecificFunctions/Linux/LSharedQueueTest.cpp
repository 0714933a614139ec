// Owners of queue files and the locks of the shared product folder.
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/ProgramAsUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace Packhall::Linux;

namespace {

// True when another process can take the lock of that name now.
bool FreeForAnotherProcess(const std::string& name)
{
    const std::string path = ItemLockFile().string();
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = ItemLockByte(name);
    range.l_len = 1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The owners file of the test seam, in the system root's folder.
fs::path WriteOwners(const std::string& lines)
{
    const fs::path file = Packhall::PathManager::ProvidePackhallDirectory().parent_path() / "owners";
    PackhallTest::WriteFile(file, lines);
    return file;
}

TEST(SharedQueueOwners, FilesBelongToTheirOwnersAndTheSeamOnlyActsBelowASystemRoot)
{
    const fs::path folder = Packhall::PathManager::ProvideSelectedDirectory();
    for (const char* name : {"A1.phdx", "~A1.phdx", "AB.1.x.tmp", "B1.phdx", "plain.phdx"})
        PackhallTest::WriteFile(folder / name, "x");
    EXPECT_EQ(GetActingUserId(), ::geteuid());
    EXPECT_TRUE(IsOwnEntry(folder / "plain.phdx"));
    EXPECT_FALSE(IsOwnEntry(folder / "missing.phdx"));
    EXPECT_EQ(GetEntryOwner(folder / "missing.phdx"), std::nullopt);

    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", WriteOwners("7 A\n8 AB\nnot a line\n9 B\n").string());
    PackhallTest::ScopedEnv user("PACKHALL_TEST_USER_ID", "7");
    struct Row {
        const char* name;
        uid_t owner;
        bool own;
    } rows[] = {
        {"A1.phdx", 7, true},
        {"~A1.phdx", 7, true},     // leading "~" does not count
        {"AB.1.x.tmp", 8, false},  // the longest prefix wins
        {"B1.phdx", 9, false},
        {"plain.phdx", 7, true},   // no prefix: the real owner, standing for the acting user
    };
    EXPECT_EQ(GetActingUserId(), 7u);
    for (const Row& row : rows) {
        EXPECT_EQ(GetEntryOwner(folder / row.name), row.owner) << row.name;
        EXPECT_EQ(IsOwnEntry(folder / row.name), row.own) << row.name;
    }

    // An installed system (no system root) honours none of it.
    PackhallTest::ScopedEnv noRoot("PACKHALL_SYSTEM_ROOT", "");
    EXPECT_EQ(GetActingUserId(), ::geteuid());
    EXPECT_TRUE(IsOwnEntry(folder / "B1.phdx"));
}

TEST(SharedQueueLocks, ItemLocksExcludeEachOtherAndProgramLocksArePerUser)
{
    CSharedLock first, second;
    EXPECT_EQ(first.Take(ItemLockName("X")), CSharedLock::EResult_t::Acquired);
    EXPECT_EQ(second.Take(ItemLockName("X")), CSharedLock::EResult_t::HeldByAnother);
    EXPECT_EQ(second.Take(ItemLockName("Y")), CSharedLock::EResult_t::Acquired);
    first.Release();
    EXPECT_EQ(second.Take(ItemLockName("X")), CSharedLock::EResult_t::Acquired);
    EXPECT_NE(ItemLockByte(ItemLockName("X")), ItemLockByte(ItemLockName("Y")));
    EXPECT_GE(ItemLockByte(ItemLockName("X")), 0);

    // One lock file the group can open, in a folder where nobody removes
    // another user's files.
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    EXPECT_EQ(ItemLockFile(), locks / "items.lock");
    struct stat status;
    ASSERT_EQ(::stat(locks.c_str(), &status), 0);
    EXPECT_TRUE(status.st_mode & S_ISVTX);
    EXPECT_EQ(status.st_mode & S_IRWXG, static_cast<mode_t>(S_IRWXG));
    ASSERT_EQ(::stat(ItemLockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    EXPECT_EQ(PackhallTest::FolderNames(locks), std::vector<std::string>{"items.lock"});

    // Letting one lock go keeps the others of the process (record locks
    // would all go with any descriptor of the file closed).
    first.Take(ItemLockName("Y"));
    first.Release();
    EXPECT_FALSE(FreeForAnotherProcess(ItemLockName("X")));
    second.Release();
    EXPECT_TRUE(FreeForAnotherProcess(ItemLockName("X")));

    // One downloader per user: another user's copy runs beside it.
    CQueueProgramLock user1("KVPHdwnld"), user1Again("KVPHdwnld"), user2("KVPHdwnld"), installer("KVPHinst");
    {
        PackhallTest::ScopedEnv as("PACKHALL_TEST_USER_ID", "1001");
        EXPECT_TRUE(user1.Take());
        EXPECT_FALSE(user1Again.Take());
        EXPECT_TRUE(installer.Take());
    }
    {
        PackhallTest::ScopedEnv as("PACKHALL_TEST_USER_ID", "1002");
        EXPECT_TRUE(user2.Take());
    }
    PackhallTest::ScopedEnv as("PACKHALL_TEST_USER_ID", "1001");
    user1.Release();
    EXPECT_TRUE(user1Again.Take());
}

// The only way to keep an item from another user is a live process that
// holds its lock: the system names it, its program and its user.
TEST(SharedQueueLocks, ALockAnotherProcessHoldsIsNamedWithWhatAnAdministratorCanDo)
{
    PackhallTest::LockHeldByChild held("X", true);
    ASSERT_TRUE(held.Held());
    CSharedLock lock;
    EXPECT_EQ(lock.Take(ItemLockName("X")), CSharedLock::EResult_t::HeldByAnother);
    const std::string pid = std::to_string(held.Pid());
    const std::string user = ::geteuid() == 0 ? std::to_string(PackhallTest::kOtherUserId) : std::string();
    EXPECT_EQ(lock.Why().rfind("is held by process " + pid + " (", 0), 0u) << lock.Why();
    EXPECT_NE(lock.Why().find(") of user " + user), std::string::npos) << lock.Why();
    EXPECT_EQ(lock.Remedy(), "An administrator can end process " + pid + " if it does not end by itself.");
    EXPECT_EQ(lock.Take(ItemLockName("Y")), CSharedLock::EResult_t::Acquired);
    lock.Release();
    held.Release();
    EXPECT_EQ(lock.Take(ItemLockName("X")), CSharedLock::EResult_t::Acquired);
}

// Where no install made the lock file, a member may plant an entry at its
// name before any program makes it: the lock is had or refused at once,
// the refusal says which file and why, and nothing of the user's changes.
TEST(SharedQueueLocks, APlantedLockFileIsNeitherLoosenedNorWaitedOnAndIsNamed)
{
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    fs::create_directories(locks);
    PackhallTest::ShareFolder(locks);
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "secret", "private");
    for (PackhallTest::EPlanted what : PackhallTest::kEveryPlanted) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        ASSERT_TRUE(PackhallTest::Plant(what, ItemLockFile(), victim));
        CSharedLock lock;
        CSharedLock::EResult_t result = CSharedLock::EResult_t::Acquired;
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { result = lock.Take(ItemLockName("X")); },
                                                     {ItemLockFile()}));
        lock.Release();
        EXPECT_TRUE(PackhallTest::StillPlanted(what, ItemLockFile(), victim));
        if (what != PackhallTest::EPlanted::HardLink) {
            EXPECT_EQ(result, CSharedLock::EResult_t::Unavailable);
            EXPECT_NE(lock.Why().find("the lock file " + ItemLockFile().string() + " cannot be used"),
                      std::string::npos) << lock.Why();
            EXPECT_NE(lock.Remedy().find("scripts/install-system"), std::string::npos) << lock.Remedy();
        }
        fs::remove_all(ItemLockFile());
    }
}

// A member of the group who holds the whole lock file (a process of the
// member's that locks all of it, with a record lock or with a lock of its
// open file description) keeps every item from another member only while
// the hold lasts: each lock is refused at once, never waited for, and the
// refusal names what keeps it (the member's process and user where the
// system names the holder, else the file, for fuser); once the member lets
// go, every item is had again.
TEST(SharedQueueLocks, AMemberHoldingTheWholeLockFileKeepsItemsOnlyWhileItHoldsAndIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user id";
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    fs::create_directories(locks);
    PackhallTest::ShareFolder(Packhall::PathManager::ProvidePackhallDirectory());
    ASSERT_EQ(0, ::chmod(locks.c_str(), 01777));
    // The lock file as the install makes it: root's, the group's to lock.
    const PackhallTest::SOtherUser member;
    {
        const int fd = ::open(ItemLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(0, ::fchown(fd, 0, member.gid));
        EXPECT_EQ(0, ::fchmod(fd, 0660));
        ::close(fd);
    }
    // Another member, a user other than the test's root: what each item's
    // lock gives, and why it was refused.
    const auto takeEach = [&] {
        return PackhallTest::RunAsUserInChild(member, [] {
            std::string result;
            for (const char* code : {"A", "B", "C"}) {
                CSharedLock lock;
                const CSharedLock::EResult_t taken = lock.Take(ItemLockName(code));
                result += taken == CSharedLock::EResult_t::Acquired        ? std::string("+")
                          : taken == CSharedLock::EResult_t::HeldByAnother ? "held " + lock.Why() + "; " + lock.Remedy()
                                                                           : "unavailable " + lock.Why();
                result += "\n";
            }
            return result;
        });
    };
    ASSERT_EQ(takeEach(), "+\n+\n+\n");

    using EKind = PackhallTest::WholeFileLockedByMember::EKind;
    const PackhallTest::SOtherUser holder{PackhallTest::kOtherUserId, PackhallTest::kOtherUserId, {member.gid}};
    const auto heldBy = [](pid_t pid) {
        return "held is held by process " + std::to_string(pid) + " (packhall_lock_h) of user "
               + std::to_string(PackhallTest::kOtherUserId) + "; An administrator can end process "
               + std::to_string(pid) + " if it does not end by itself.\n";
    };
    const std::string heldByAnother = "held is held by another process; An administrator can find the process "
                                      "that holds it (fuser -v " + ItemLockFile().string()
                                      + " lists the processes that have the lock file open) and end it.\n";
    const struct {
        const char* name;
        EKind kind;
        bool named; // the system names the holding process
    } cases[] = {{"record lock", EKind::Record, true}, {"open file description lock", EKind::OpenFileDescription, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PackhallTest::WholeFileLockedByMember hold(PACKHALL_LOCK_HOLDER, holder, ItemLockFile(), row.kind);
        ASSERT_TRUE(hold.Held());
        // Refused at once while held: the child answers before the member
        // lets go (a lock that waited would keep it past its deadline).
        const std::string refusal = row.named ? heldBy(hold.Pid()) : heldByAnother;
        EXPECT_EQ(takeEach(), refusal + refusal + refusal);
        hold.Release();
        EXPECT_EQ(takeEach(), "+\n+\n+\n");
    }
}

// In the Locks folder an install made (root's), the lock file is the
// install's alone: a member whose program found it missing and made it
// would own it and could close it to the others for good. Missing there,
// it is unavailable, and the remedy is the install.
TEST(SharedQueueLocks, AMemberNeverMakesTheLockFileInTheFolderOfTheInstall)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user id";
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    fs::create_directories(locks);
    PackhallTest::ShareFolder(Packhall::PathManager::ProvidePackhallDirectory());
    ASSERT_EQ(0, ::chmod(locks.c_str(), 01777));
    fs::remove(ItemLockFile());
    const std::string taken = PackhallTest::RunAsUserInChild(PackhallTest::SOtherUser{}, [] {
        CSharedLock lock;
        const bool unavailable = lock.Take(ItemLockName("A")) == CSharedLock::EResult_t::Unavailable;
        return std::string(unavailable ? "unavailable" : "taken")
               + (lock.Remedy().find("scripts/install-system") != std::string::npos ? ", install" : "");
    });
    EXPECT_EQ(taken, "unavailable, install");
    EXPECT_FALSE(fs::exists(ItemLockFile()));
}

TEST(SharedQueueSetAside, UnreadableFilesLeaveTheQueueOnceAndAFailureIsLoggedOnce)
{
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    const fs::path downloaded = Packhall::PathManager::ProvideDownloadsDirectory();
    PackhallTest::WriteFile(downloaded / "~X.phdx", "<Packh");
    EXPECT_TRUE(SetAsideUnreadable(downloaded / "~X.phdx"));
    EXPECT_FALSE(fs::exists(downloaded / "~X.phdx"));
    const std::vector<std::string> rejected =
        PackhallTest::FolderNames(Packhall::PathManager::ProvidePackhallDirectory() / "Rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rfind("~X.phdx.", 0), 0u) << rejected[0];
    EXPECT_EQ(lines.size(), 1u);

    // A file that cannot be moved stays where it is, and says so once.
    lines.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(SetAsideUnreadable(downloaded / "~gone.phdx"));
    EXPECT_EQ(lines.size(), 1u);
    JXLogSetSink(nullptr);
}

} // namespace

// A user's program lock is the user's own: a lock another member of the
// group holds under its name in the shared Locks folder stops nothing.
TEST(SharedQueueLocks, ALockHeldInTheSharedFoldersStopsNoProgramOfTheUser)
{
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    fs::create_directories(locks);
    std::vector<CJXDescriptor> held;
    for (const char* program : {"KVPHdwnld", "KVPHinst"}) {
        const fs::path file = locks / (std::string(program) + "." + std::to_string(::geteuid()) + ".lock");
        CJXDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664));
        ASSERT_TRUE(fd);
        ASSERT_EQ(0, ::flock(fd.Get(), LOCK_EX | LOCK_NB));
        held.push_back(std::move(fd));
    }
    CQueueProgramLock downloader("KVPHdwnld"), installer("KVPHinst");
    EXPECT_TRUE(downloader.Take());
    EXPECT_TRUE(installer.Take());

    const fs::path own = Packhall::PathManager::ProvideUserStateSubDirectory("Locks");
    struct stat status;
    ASSERT_EQ(0, ::stat(own.c_str(), &status));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 077, 0u);
}
