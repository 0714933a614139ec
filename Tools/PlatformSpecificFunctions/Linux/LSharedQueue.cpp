#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall::Linux {

namespace {

const SOwnershipSeam* g_seam = nullptr;

// The owner the seam gives a name; none when there is no seam or it gives
// none.
std::optional<uid_t> SeamOwnerOfName(const std::string& name)
{
    return g_seam && g_seam->ownerOfName ? g_seam->ownerOfName(name) : std::nullopt;
}

// The owner an entry's status gives it (the seam's owner of its name first;
// the caller's own user id standing for the acting user).
std::optional<uid_t> OwnerOf(const struct stat& status, const std::string& name)
{
    if (const std::optional<uid_t> seam = SeamOwnerOfName(name))
        return seam;
    if (status.st_uid == ::geteuid())
        return GetActingUserId();
    return status.st_uid;
}

// A folder of the product folder that every user writes lock or set-aside
// files into (see OpenDropFolder).
CJXSharedFolder SharedFolder(const wchar_t* name)
{
    return OpenDropFolder(CJXSharedFolder::Open(PathManager::ProvidePackhallDirectory()),
                          fs::path(name).string());
}

} // namespace

CJXSharedFolder OpenDropFolder(const CJXSharedFolder& parent, const std::string& name)
{
    CJXSharedFolder folder = parent.Folder(name, true);
    struct stat status;
    if (!folder.IsOpen() || ::fstat(folder.Fd(), &status) != 0)
        return CJXSharedFolder();
    const mode_t wanted = status.st_mode | S_ISVTX | S_IRWXG;
    if (status.st_uid == ::geteuid() && (status.st_mode & 07777) != (wanted & 07777))
        ::fchmod(folder.Fd(), wanted & 07777);
    return folder;
}

void SetOwnershipSeam(const SOwnershipSeam* seam)
{
    g_seam = seam;
}

uid_t GetActingUserId()
{
    if (g_seam && g_seam->actingUser)
        if (const std::optional<uid_t> seam = g_seam->actingUser())
            return *seam;
    return ::geteuid();
}

std::optional<uid_t> GetEntryOwner(const fs::path& entry)
{
    struct stat status;
    if (entry.empty() || ::lstat(entry.c_str(), &status) != 0)
        return std::nullopt;
    return OwnerOf(status, entry.filename().string());
}

bool IsOwnedByActingUser(uid_t owner, const std::string& name)
{
    struct stat status {};
    status.st_uid = owner;
    return OwnerOf(status, name) == GetActingUserId();
}

bool IsOwnEntry(const fs::path& entry)
{
    const std::optional<uid_t> owner = GetEntryOwner(entry);
    return owner && *owner == GetActingUserId();
}

std::optional<uid_t> GetEntryOwner(const CJXSharedFolder& folder, const std::string& name)
{
    const std::optional<struct stat> status = folder.Status(name);
    if (!status)
        return std::nullopt;
    return OwnerOf(*status, name);
}

bool IsOwnEntry(const CJXSharedFolder& folder, const std::string& name)
{
    const std::optional<uid_t> owner = GetEntryOwner(folder, name);
    return owner && *owner == GetActingUserId();
}

SJXEntryRules OwnFileRules(std::uint64_t maxSize)
{
    SJXEntryRules rules;
    rules.owner = ::geteuid();
    rules.singleName = true;
    rules.maxSize = maxSize;
    return rules;
}

CJXDescriptor OpenOwnWorkFile(const CJXSharedFolder& folder, const std::string& name, struct stat* info)
{
    if (!folder.IsOpen())
        return CJXDescriptor();
    CJXDescriptor fd = folder.OpenFile(name, OwnFileRules(), info, true);
    if (fd || errno == ENOENT)
        return fd;
    const int error = errno;
    const bool removed = folder.RemoveTree(name);
    JXLog(EJXLogLevel::Warning, "%s is not a file of this user's own (%s): not continued, %s",
          (folder.Path() / name).c_str(), JXRefusalText(error).c_str(), removed ? "removed" : "cannot be removed");
    return CJXDescriptor();
}

CJXDescriptor CreateOwnWorkFile(const CJXSharedFolder& folder, const std::string& name, mode_t mode,
                                std::string& made)
{
    // An entry planted again at once is removed again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        CJXDescriptor fd = folder.CreateFile(name, mode);
        if (fd) {
            made = name;
            return fd;
        }
        if (errno != EEXIST || !folder.RemoveTree(name))
            break;
    }
    const std::string::size_type dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string fresh = stem + "." + JXFileUtilities::RandomLetters(6) + extension;
        CJXDescriptor fd = folder.CreateFile(fresh, mode);
        if (fd) {
            JXLog(EJXLogLevel::Warning, "%s is held by an entry that cannot be removed: using %s",
                  (folder.Path() / name).c_str(), fresh.c_str());
            made = fresh;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return CJXDescriptor();
}

bool MoveOwnFile(const CJXSharedFolder& from, const std::string& name, int fd, const CJXSharedFolder& to,
                 const std::string& newName)
{
    struct stat checked;
    if (fd < 0 || ::fstat(fd, &checked) != 0)
        return false;
    const std::optional<struct stat> there = to.Status(newName);
    if (there && S_ISDIR(there->st_mode))
        to.RemoveTree(newName);
    if (from.Rename(name, to, newName, true)) {
        const std::optional<struct stat> moved = to.Status(newName);
        if (!moved || !JXSameFile(*moved, checked)) {
            JXLog(EJXLogLevel::Warning, "%s was replaced while it was moved: not handed on",
                  (from.Path() / name).c_str());
            to.RemoveTree(newName);
            return false;
        }
    } else {
        if (errno != EXDEV)
            return false;
        // Another volume: the checked file's bytes, written whole under a
        // temporary name and renamed into place.
        if (::lseek(fd, 0, SEEK_SET) != 0 || !to.CopyIn(fd, checked.st_mode & 07777, newName, true))
            return false;
        from.Remove(name);
    }
    // A fresh modification time, as every move of a queue file gives.
    to.Touch(newName);
    return true;
}

void RemoveSharedEntry(const fs::path& entry)
{
    if (!entry.empty())
        CJXSharedFolder::Open(entry.parent_path()).Remove(entry.filename().string());
}

CSharedLock::EResult_t CSharedLock::Take(const std::string& name)
{
    Release();
    const CJXSharedFolder folder = SharedFolder(L"Locks");
    if (!folder.IsOpen() || !JXIsSingleName(name))
        return EResult_t::Unavailable;
    // A new lock file is made group-writable, so that every user of the
    // machine can open it. An existing one may have been planted by any
    // member of the group (a hard link to someone's private file, a FIFO):
    // it is opened for reading only, which is all flock needs, without
    // following a link or waiting, and its mode is never changed.
    CJXDescriptor fd = folder.CreateFile(name, 0664);
    if (fd)
        ::fchmod(fd.Get(), 0664);
    else if (errno == EEXIST) {
        SJXEntryRules rules;
        rules.singleName = false;
        fd = folder.OpenFile(name, rules);
    }
    if (!fd)
        return EResult_t::Unavailable;
    int rc;
    while ((rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        m_fd = fd.Release();
        return EResult_t::Acquired;
    }
    return errno == EWOULDBLOCK ? EResult_t::HeldByAnother : EResult_t::Unavailable;
}

void CSharedLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string ItemLockName(const std::string& code)
{
    return "item." + code + ".lock";
}

bool CQueueProgramLock::Take()
{
    Release();
    const fs::path folder = PathManager::ProvideUserStateSubDirectory("Locks");
    const std::string name = m_program + "." + std::to_string(GetActingUserId()) + ".lock";
    CJXDescriptor fd(folder.empty() ? -1
                                    : ::open((folder / name).c_str(),
                                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd) {
        int rc;
        while ((rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            m_fd = std::move(fd);
            return true;
        }
        if (errno == EWOULDBLOCK) {
            JXLog(EJXLogLevel::Notice, "another copy of this user's %s runs and takes the work", m_program.c_str());
            return false;
        }
    }
    JXLog(EJXLogLevel::Warning, "no lock file in the user's own folder; the process list decides the single instance");
    return !IsAnotherCopyOfApplicationAlreadyRunning();
}

bool SetAsideUnreadable(const fs::path& entry)
{
    const CJXSharedFolder folder = SharedFolder(L"Rejected");
    const CJXSharedFolder queue = CJXSharedFolder::Open(entry.parent_path());
    if (!folder.IsOpen())
        return false;
    const std::string target = entry.filename().string() + "." + std::to_string(std::time(nullptr)) + "."
                               + std::to_string(::getpid());
    if (!queue.Rename(entry.filename().string(), folder, target, false)) {
        // Logged once in the life of the process: the caller skips the file
        // at every later look.
        const int error = errno;
        static std::mutex lock;
        static std::set<std::string> reported;
        std::lock_guard<std::mutex> guard(lock);
        if (reported.insert(entry.string()).second)
            JXLog(EJXLogLevel::Warning, "cannot set aside the unreadable queue file %s: %s",
                  JXLoggable(entry.string()).c_str(), std::strerror(error));
        return false;
    }
    JXLog(EJXLogLevel::Warning, "unreadable queue file %s set aside as %s", JXLoggable(entry.string()).c_str(),
          JXLoggable((folder.Path() / target).string()).c_str());
    return true;
}

} // namespace Packhall::Linux
