/*
 * Plants entries where a program under test will look, then checks that they survived unchanged.
 * MakeVictim writes a private file; Plant puts a link, hard link, FIFO or folder at a path, all
 * but the hard link through AsOtherUser; StillPlanted confirms both the entry and the victim's
 * bytes and mode. EndsWithoutWaiting bounds how long the program may block on a planted FIFO.
 * ScopedImmutable keeps a descriptor to an entry and holds the immutable flag on it for the
 * object's life.
 */
#include "support/PlantedEntries.h"

#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <future>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace PackhallTest {

const char* PlantedName(EPlanted what)
{
    switch (what) {
    case EPlanted::Link: return "a link";
    case EPlanted::HardLink: return "a hard link";
    case EPlanted::Fifo: return "a FIFO";
    case EPlanted::Folder: return "a folder";
    }
    return "?";
}

SVictim MakeVictim(const fs::path& file, const std::string& bytes)
{
    WriteFile(file, bytes);
    ::chmod(file.c_str(), 0600);
    return {file, bytes};
}

bool Plant(EPlanted what, const fs::path& at, const SVictim& victim)
{
    switch (what) {
    case EPlanted::Link:
        return AsOtherUser([&] { return ::symlink(victim.file.c_str(), at.c_str()) == 0; });
    case EPlanted::HardLink:
        return ::link(victim.file.c_str(), at.c_str()) == 0;
    case EPlanted::Fifo:
        return AsOtherUser([&] { return ::mkfifo(at.c_str(), 0666) == 0; });
    case EPlanted::Folder:
        return AsOtherUser([&] { return ::mkdir(at.c_str(), 0777) == 0; });
    }
    return false;
}

::testing::AssertionResult StillPlanted(EPlanted what, const fs::path& at, const SVictim& victim)
{
    struct stat entry, target;
    // lstat, so a link is examined itself rather than the file it leads to.
    if (::lstat(at.c_str(), &entry) != 0)
        return ::testing::AssertionFailure() << PlantedName(what) << " at " << at << " is gone";
    // The victim is checked before the entry's kind, so a changed victim is reported even when the
    // entry itself is intact.
    if (::stat(victim.file.c_str(), &target) != 0 || (target.st_mode & 07777) != 0600
        || ReadFile(victim.file) != victim.bytes)
        return ::testing::AssertionFailure() << "the victim's file " << victim.file << " changed";
    bool same = false;
    switch (what) {
    case EPlanted::Link: {
        boost::system::error_code ec;
        // The stored link text must equal the victim's path exactly; a read error leaves an empty
        // path that never matches.
        same = S_ISLNK(entry.st_mode) && fs::read_symlink(at, ec) == victim.file;
        break;
    }
    case EPlanted::HardLink:
        // A hard link is the victim's second name only when both inode and device match.
        same = entry.st_ino == target.st_ino && entry.st_dev == target.st_dev;
        break;
    case EPlanted::Fifo:
        same = S_ISFIFO(entry.st_mode);
        break;
    case EPlanted::Folder:
        same = S_ISDIR(entry.st_mode);
        break;
    }
    if (!same)
        return ::testing::AssertionFailure() << PlantedName(what) << " at " << at << " was replaced";
    return ::testing::AssertionSuccess();
}

bool EndsWithoutWaiting(const std::function<void()>& action, const std::vector<fs::path>& fifos,
                        std::chrono::milliseconds limit)
{
    // The future's destructor waits for the thread, so this function cannot return before the
    // action ends; hence the loop below rather than returning at the limit.
    std::future<void> done = std::async(std::launch::async, action);
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    // A writer released this way may write into a FIFO without a reader.
    std::signal(SIGPIPE, SIG_IGN);
    // Opening a FIFO read-write without blocking has both ends open at once, which lets an open()
    // waiting for the other end go on; this repeats every 10 ms until the action ends, and the
    // answer stays false.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        for (const fs::path& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    return false;
}

namespace {

bool SetImmutable(int fd, bool immutable)
{
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes; a descriptor that
    // failed to open gives false.
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

} // namespace

// O_NOFOLLOW keeps a link from being followed and O_NONBLOCK keeps a FIFO from blocking the open;
// the kept descriptor lets the flag be cleared even after the entry was renamed.
ScopedImmutable::ScopedImmutable(const fs::path& entry)
    : m_fd(::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))
    , m_made(SetImmutable(m_fd, true))
{
}

ScopedImmutable::~ScopedImmutable()
{
    Lift();
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScopedImmutable::Lift()
{
    // Clears only a flag this object set; resetting m_made makes the destructor's second Lift do
    // nothing.
    if (m_made) {
        EXPECT_TRUE(SetImmutable(m_fd, false));
    }
    m_made = false;
}

} // namespace PackhallTest
