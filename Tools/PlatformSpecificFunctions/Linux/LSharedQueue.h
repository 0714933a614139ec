#pragma once
// The shared queues of the product folder on a machine with many users: who
// a queued file belongs to, and the locks that keep two processes, whoever
// runs them, from working on the same program's queue or the same item.
//
// Ownership: a queued item belongs to the user who queued it, and the mark is
// the owner of its files. The queue descriptor in Selected is written by the
// user's own window or update checker; every later file of the item (the
// tilded descriptor and the package in Downloaded, the partial download in
// Temp, the install markers in Installed) is made by that user's own
// downloader and installer, and the moves between the folders keep the
// owner. Each user's downloader and installer act on their own user's items
// only.
//
// Locks: the lock of an item, held by whoever works on the item's files
// right now, is a POSIX record lock on one byte of the product folder's
// lock file "Locks/items.lock" (the byte's offset comes from the item's
// lock name; two names that share a byte only take turns). The install makes
// that file root's in the sticky Locks folder, so no member of the group can
// remove, replace or close it to the others: the only way to keep an item
// from another user is a live process that holds its byte, which the
// system names (its process id, program and user), so the user can be
// told what blocks the item. The lock of one copy of the downloader or the
// installer per user lies in the user's own state folder (see
// CQueueProgramLock).
//
// Test seam: where two sessions of one system run under one user id (the
// tests), a seam installed by the test build names the user a process acts
// for and the owners of files by their names (see SetOwnershipSeam). The
// programs as built for an install have none.

#include "Jovix/JXSharedFolder.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace Packhall::Linux {

// The user the running program acts for.
uid_t GetActingUserId();

// The owner of a folder entry (a last link is not followed); none when it
// cannot be examined.
std::optional<uid_t> GetEntryOwner(const boost::filesystem::path& entry);

// True when the entry exists and belongs to the acting user.
bool IsOwnEntry(const boost::filesystem::path& entry);
// True when a file of that name and owner (as its status gave it) belongs
// to the acting user.
bool IsOwnedByActingUser(uid_t owner, const std::string& name);

// The same for the entry `name` of an open shared folder.
std::optional<uid_t> GetEntryOwner(const CJXSharedFolder& folder, const std::string& name);
bool IsOwnEntry(const CJXSharedFolder& folder, const std::string& name);

// A queue descriptor (the document of one item: some 300 bytes, a few
// kilobytes with long descriptions, however large the catalogue) larger
// than this is refused, not read.
inline constexpr std::uint64_t kQueueDescriptorSizeLimit = std::uint64_t(1) << 20;

// What a file the user's own programs made in a shared folder is: a regular
// file of this process's user with no other name, of at most `maxSize`
// bytes. Every member of the group may plant an entry at the predictable
// name of such a file first (a link, a second name of someone's file, a
// FIFO, a folder, a file with bytes of the member's own); only a file that
// meets these rules is the user's own.
SJXEntryRules OwnFileRules(std::uint64_t maxSize = SJXEntryRules::kNoLimit);

// Opens the user's own work file `name` of `folder` (a partial download,
// its resume record) for reading and writing, to be continued. Anything
// else at the name is never continued: it is removed (with a log line) and
// nothing is answered, as when the name holds nothing.
CJXDescriptor OpenOwnWorkFile(const CJXSharedFolder& folder, const std::string& name, struct stat* info = nullptr);

// Makes a new, empty work file `name` in `folder`, never through an entry
// at the name (O_CREAT|O_EXCL|O_NOFOLLOW): whatever stands there is removed
// first. Where the name cannot be freed (an entry of another member that
// this user cannot remove), the file gets a fresh name beside it: `name`
// with "." and six random letters before its last extension. `made`
// receives the name the file has.
CJXDescriptor CreateOwnWorkFile(const CJXSharedFolder& folder, const std::string& name, mode_t mode,
                                std::string& made);

// Moves the user's own file `name` of `from`, open as `fd` (opened and
// checked by the caller), into `to` as `newName`, replacing what stands
// there (a folder, moved aside where it cannot be removed), with a fresh
// modification time. An entry that took the name between the check and the
// move is not handed on: the move fails and the entry does not stay at
// `newName`. Between two volumes the checked file's bytes are copied, then
// `name` is removed.
bool MoveOwnFile(const CJXSharedFolder& from, const std::string& name, int fd, const CJXSharedFolder& to,
                 const std::string& newName);

// Removes an entry of a shared folder (a link itself, never what it leads
// to), reaching it through its folder opened without following a link.
void RemoveSharedEntry(const boost::filesystem::path& entry);

// A non-blocking exclusive lock of the shared item lock file (see above);
// released when the object goes away.
class CSharedLock {
public:
    CSharedLock() = default;
    ~CSharedLock() { Release(); }
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;

    enum class EResult_t { Acquired, HeldByAnother, Unavailable };
    // Takes the lock of the given name (ItemLockName). A lock that this
    // process holds already is held by another as well.
    EResult_t Take(const std::string& name);
    void Release();
    bool Held() const { return m_held; }

    // After a Take that did not acquire: what keeps the lock, as the rest of
    // a sentence about the item for a log line or a notice ("is held by
    // process 4321 (KVPHdwnld) of user anna", "is held by another process"
    // where the system does not name it, "cannot be locked: the lock file
    // ... cannot be used (...)"), and what an administrator can do about it
    // (a sentence).
    std::string Why() const;
    std::string Remedy() const;

private:
    bool m_held = false;
    off_t m_byte = 0;
    // Why the lock could not be had: the process that holds it (0: not
    // named), or the error of the lock file.
    pid_t m_holder = 0;
    int m_error = 0;
};

// The lock of one queued item, by its code.
std::string ItemLockName(const std::string& code);

// The downloader and the installer look again at the items they postponed
// (their lock held elsewhere, or the lock file unusable) while the items
// stay queued, after each wait of this back-off in seconds (the last one
// repeats), so that an item is taken up within a few minutes of its lock
// being free. Each wait is taken in steps of kPostponedWaitStep seconds and
// ends early when work that can be taken is queued.
inline constexpr int kPostponedDelays[] = {15, 30, 60, 120};
inline constexpr int kPostponedWaitStep = 5;
// The wait before the look-th look (from 0) at postponed items.
inline constexpr int PostponedDelay(std::uint32_t look)
{
    constexpr std::uint32_t last = sizeof kPostponedDelays / sizeof kPostponedDelays[0] - 1;
    return kPostponedDelays[look < last ? look : last];
}
// Both programs give up looking after this many looks in a row, about a day
// of waits: the items stay queued for the next run, and a program of a user
// who left does not keep running for them.
inline constexpr std::uint32_t kPostponedLooks = 720;
// The shared item lock file and the byte of it that stands for the lock of
// `name`.
boost::filesystem::path ItemLockFile();
off_t ItemLockByte(const std::string& name);

// The single instance of a program that works on the shared queues: one copy
// per user, whoever started it, so that the user's items never wait for
// another user's agent. The lock file lies in the user's own state folder
// ("Locks"), where no other user can hold or plant it. The lock is given up
// before the program ends, so that work queued while it finishes is not left
// behind. Where no lock file can be had, the process list decides.
class CQueueProgramLock {
public:
    // `program`: the program's name ("KVPHdwnld", "KVPHinst").
    explicit CQueueProgramLock(std::string program) : m_program(std::move(program)) {}

    // False when another copy of the acting user holds it.
    bool Take();
    void Release() { m_fd.Close(); }

private:
    std::string m_program;
    CJXDescriptor m_fd;
};

// A folder in `parent` that every user writes entries of their own into
// (the item lock files, the queue files set aside), made
// when missing, never reached through a link: group-writable and sticky, so
// that nobody removes or renames another user's entry there. The mode is
// set by the folder's owner only; not open when it cannot be had.
CJXSharedFolder OpenDropFolder(const CJXSharedFolder& parent, const std::string& name);

// The test seam: the user a process acts for, and the owner a file's name
// gives it (none: its real owner). Installed only by the test build of the
// programs and by the test programs; null removes it.
struct SOwnershipSeam {
    std::optional<uid_t> (*actingUser)();
    std::optional<uid_t> (*ownerOfName)(const std::string& name);
};
void SetOwnershipSeam(const SOwnershipSeam* seam);

// Moves a queue file that cannot be read as a descriptor out of the queue,
// into the product folder's "Rejected" folder under a name of its own. True
// when it left the queue.
bool SetAsideUnreadable(const boost::filesystem::path& entry);

} // namespace Packhall::Linux
