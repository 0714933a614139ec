#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSha256.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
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
#include <limits>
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

// The name of the item lock file in the product folder's Locks folder.
const char kItemLockFile[] = "items.lock";

// The item locks of this process. Record locks belong to the process, and
// closing any descriptor of the file lets all of them go: the file is
// opened once while the process holds any item lock (and anew after, so a
// file the install put in place is the one used), and the bytes held are
// kept here, so that a second lock of a byte in this process is refused.
struct SItemLocks {
    std::mutex mutex;
    CJXDescriptor fd;
    std::set<off_t> held;
};

SItemLocks& ItemLocks()
{
    // Never destroyed: a lock let go at the program's exit still finds it.
    static SItemLocks* locks = new SItemLocks;
    return *locks;
}

// The item lock file, open for reading and writing (what a write lock
// needs). The install made it root's, which no member can change; where no
// install did, it is made here, readable and writable by the group only,
// as the folders are made where no install made them. In the Locks folder
// of an install (root's) a member never makes it: the member would own it
// and could close it to the others; missing there, it is unavailable until
// the install is run again. A link, FIFO or
// folder at its name is refused, never followed or waited on; a second name
// of the file (any member may link root's file elsewhere) does not matter:
// the file is never written to.
CJXDescriptor OpenItemLockFile()
{
    const CJXSharedFolder folder = SharedFolder(L"Locks");
    if (!folder.IsOpen())
        return CJXDescriptor();
    struct stat locks {};
    const bool installed = ::fstat(folder.Fd(), &locks) == 0 && locks.st_uid == 0 && ::geteuid() != 0;
    if (!installed) {
        CJXDescriptor fd = folder.CreateFile(kItemLockFile, 0660);
        if (fd) {
            ::fchmod(fd.Get(), 0660);
            return fd;
        }
        if (errno != EEXIST)
            return fd;
    }
    SJXEntryRules rules;
    rules.singleName = false;
    return folder.OpenFile(kItemLockFile, rules, nullptr, true);
}

// A write lock of one byte.
struct flock ByteRange(off_t byte)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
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
    // A folder at the name (another member may have made one, with files of
    // his in it) is removed, or moved aside where it cannot be: the rename
    // then replaces whatever else stands there.
    const std::optional<struct stat> there = to.Status(newName);
    if (there && S_ISDIR(there->st_mode))
        to.Clear(newName);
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
    m_holder = 0;
    m_error = 0;
    SItemLocks& locks = ItemLocks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    const off_t byte = ItemLockByte(name);
    if (locks.held.count(byte) != 0) {
        m_holder = ::getpid();
        return EResult_t::HeldByAnother;
    }
    if (!locks.fd) {
        errno = 0;
        locks.fd = OpenItemLockFile();
        if (!locks.fd) {
            m_error = errno != 0 ? errno : EIO;
            return EResult_t::Unavailable;
        }
    }
    struct flock range = ByteRange(byte);
    int rc;
    while ((rc = ::fcntl(locks.fd.Get(), F_SETLK, &range)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        locks.held.insert(byte);
        m_byte = byte;
        m_held = true;
        return EResult_t::Acquired;
    }
    const int error = errno;
    EResult_t result = EResult_t::Unavailable;
    if (error == EAGAIN || error == EACCES) {
        // The system names the holder of a record lock of a process it
        // shows this one (0 otherwise; -1 for a lock of an open file).
        struct flock probe = ByteRange(byte);
        if (::fcntl(locks.fd.Get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
            m_holder = probe.l_pid;
        result = EResult_t::HeldByAnother;
    } else {
        m_error = error;
    }
    if (locks.held.empty())
        locks.fd.Close();
    return result;
}

void CSharedLock::Release()
{
    if (!m_held)
        return;
    SItemLocks& locks = ItemLocks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    struct flock range = ByteRange(m_byte);
    range.l_type = F_UNLCK;
    ::fcntl(locks.fd.Get(), F_SETLK, &range);
    locks.held.erase(m_byte);
    if (locks.held.empty())
        locks.fd.Close();
    m_held = false;
}

std::string CSharedLock::Why() const
{
    if (m_error != 0)
        return "cannot be locked: the lock file " + ItemLockFile().string() + " cannot be used ("
               + JXRefusalText(m_error) + ")";
    if (m_holder <= 0)
        return "is held by another process";
    std::string text = "is held by process " + std::to_string(m_holder);
    const fs::path process = fs::path("/proc") / std::to_string(m_holder);
    std::string program;
    std::ifstream comm((process / "comm").string());
    std::getline(comm, program);
    if (!program.empty())
        text += " (" + JXLoggable(program) + ")";
    // The "Uid:" line: real, effective, saved and file system user ids.
    std::ifstream status((process / "status").string());
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key, real, effective;
        if (fields >> key >> real >> effective && key == "Uid:"
            && effective.find_first_not_of("0123456789") == std::string::npos && effective.size() < 10) {
            text += " of user " + UserName(static_cast<uid_t>(std::stoul(effective)));
            break;
        }
    }
    return text;
}

std::string CSharedLock::Remedy() const
{
    if (m_error != 0)
        return "An administrator can make the lock file anew by setting up the shared folders again "
               "(scripts/install-system).";
    if (m_holder <= 0)
        return "An administrator can find the process that holds it (fuser -v " + ItemLockFile().string()
               + " lists the processes that have the lock file open) and end it.";
    return "An administrator can end process " + std::to_string(m_holder) + " if it does not end by itself.";
}

std::string ItemLockName(const std::string& code)
{
    return "item." + code + ".lock";
}

fs::path ItemLockFile()
{
    return PathManager::GetPackhallDirectory() / "Locks" / kItemLockFile;
}

off_t ItemLockByte(const std::string& name)
{
    CJXSha256 digest;
    digest.Update(name.data(), name.size());
    const std::string hex = digest.HexDigest();
    const std::uint64_t value = hex.size() >= 16 ? std::stoull(hex.substr(0, 16), nullptr, 16) : 0;
    // Below the largest offset, so that the byte after it can still be
    // named.
    return static_cast<off_t>(value % static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()));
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
