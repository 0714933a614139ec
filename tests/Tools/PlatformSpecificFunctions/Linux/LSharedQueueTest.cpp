// Owners of queue files and the locks of the shared product folder.
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "support/ChildProgram.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace Packhall::Linux;

namespace {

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
    EXPECT_EQ(first.Take("../escape"), CSharedLock::EResult_t::Unavailable);

    // Lock files every user can open, in a folder where nobody removes
    // another user's files.
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    struct stat status;
    ASSERT_EQ(::stat(locks.c_str(), &status), 0);
    EXPECT_TRUE(status.st_mode & S_ISVTX);
    EXPECT_EQ(status.st_mode & S_IRWXG, static_cast<mode_t>(S_IRWXG));
    ASSERT_EQ(::stat((locks / ItemLockName("X")).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0664u);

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

TEST(SharedQueueLocks, PlantedLockFilesAreNeitherLoosenedNorWaitedOn)
{
    const fs::path locks = Packhall::PathManager::ProvidePackhallDirectory() / "Locks";
    CSharedLock made;
    ASSERT_EQ(made.Take("made"), CSharedLock::EResult_t::Acquired); // makes the folder
    made.Release();
    PackhallTest::ShareFolder(locks);
    PackhallTest::TempDir home;
    const fs::path secret = home / "secret";
    PackhallTest::WriteFile(secret, "private");
    ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
    const fs::path outside = home / "folder";
    fs::create_directory(outside);

    // A hard link to the user's private file at the name of the user's
    // lock, a link, a FIFO and a folder: the lock is had or refused at
    // once, and nothing of the user's changes.
    ASSERT_EQ(0, ::link(secret.c_str(), (locks / "KVPHdwnld.hard.lock").c_str()));
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        return ::symlink(secret.c_str(), (locks / "KVPHdwnld.link.lock").c_str()) == 0
               && ::mkfifo((locks / "KVPHdwnld.fifo.lock").c_str(), 0666) == 0
               && ::mkdir((locks / "KVPHdwnld.folder.lock").c_str(), 0777) == 0;
    }));
    for (const char* name : {"KVPHdwnld.hard.lock", "KVPHdwnld.link.lock", "KVPHdwnld.fifo.lock",
                             "KVPHdwnld.folder.lock"}) {
        CSharedLock lock;
        const CSharedLock::EResult_t result = lock.Take(name);
        EXPECT_NE(result, CSharedLock::EResult_t::HeldByAnother) << name;
        struct stat status;
        ASSERT_EQ(0, ::stat(secret.c_str(), &status));
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(PackhallTest::ReadFile(secret), "private");
    }
    CSharedLock link, fifo;
    EXPECT_EQ(link.Take("KVPHdwnld.link.lock"), CSharedLock::EResult_t::Unavailable);
    EXPECT_EQ(fifo.Take("KVPHdwnld.fifo.lock"), CSharedLock::EResult_t::Unavailable);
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
