/*
 * Lets a test act as a second user and leave entries in shared folders. AsOtherUser forks a child
 * that, only when the test runs as root, drops its supplementary groups and switches every gid and
 * uid to kOtherUserId before running the action; the parent turns the child's exit status into the
 * answer. ShareFolder opens a folder to all users and makes its ancestors enterable. Plant makes
 * one kind of entry in the calling process, so calling it inside AsOtherUser's action leaves the
 * other user as its owner.
 */
#include "support/OtherUser.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace PackhallTest {

bool AsOtherUser(const std::function<bool()>& action)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Groups go first, then the gid, then the uid: once the uid is dropped the process may no
        // longer change its groups or gid. Exit code 2 keeps the action from running with ids only
        // half switched.
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUserId, kOtherUserId, kOtherUserId) != 0
                || ::setresuid(kOtherUserId, kOtherUserId, kOtherUserId) != 0))
            ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure to reap answers false.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Only a normal exit with code 0 counts, so a child killed by a signal, a failed switch (2) or
    // an action answering false (1) all give false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ShareFolder(const fs::path& folder)
{
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0777)) << folder;
    // Walks up to but not including the root; an ancestor lacking the others' execute bit gets
    // group and others' execute (0011) added, so another user can pass through it.
    for (fs::path up = folder.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        struct stat st;
        if (::stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
            ::chmod(up.c_str(), st.st_mode | 0011);
    }
}

bool Plant(EPlant what, const fs::path& at, const fs::path& target)
{
    switch (what) {
    case EPlant::Link:
        return ::symlink(target.c_str(), at.c_str()) == 0;
    case EPlant::HardLink:
        return ::link(target.c_str(), at.c_str()) == 0;
    case EPlant::Fifo:
        return ::mkfifo(at.c_str(), 0666) == 0;
    case EPlant::Folder: {
        if (::mkdir(at.c_str(), 0755) != 0)
            return false;
        const int fd = ::open((at / "inside").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool ok = fd >= 0 && ::write(fd, "kept", 4) == 4;
        ::close(fd);
        return ok;
    }
    case EPlant::Huge: {
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        const bool ok = fd >= 0 && ::ftruncate(fd, 1 << 30) == 0;
        ::close(fd);
        return ok;
    }
    case EPlant::Foreign: {
        // O_EXCL makes an existing name a failure, so true means this call made the file.
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ::close(fd);
        return fd >= 0;
    }
    }
    return false;
}

} // namespace PackhallTest
