#pragma once

// The one way into folders that other users can write into. Every member of
// the product's group may plant an entry in the product and content folders:
// a symbolic link, a hard link to someone's private file, a FIFO, a folder
// where a file is expected, a huge file, or a file swapped for a link after
// a program looked at it. So a program goes in only through a folder
// descriptor:
// - a folder is opened without following a link at its own name, and every
//   entry below it is opened, made, renamed and removed relative to that
//   descriptor, never again by its path;
// - a file is opened without following a link and without waiting (a FIFO
//   opens at once and is refused), then judged by fstat on the descriptor:
//   a regular file, of the expected owner, with no second name (a hard
//   link), not larger than a real one can be;
// - what was checked is read, copied or changed through that descriptor,
//   never reopened by name.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// An owned file descriptor, closed when the object goes away.
class CJXDescriptor {
public:
    CJXDescriptor() = default;
    explicit CJXDescriptor(int fd) : m_fd(fd) {}
    ~CJXDescriptor() { Close(); }
    CJXDescriptor(CJXDescriptor&& other) noexcept : m_fd(other.Release()) {}
    CJXDescriptor& operator=(CJXDescriptor&& other) noexcept;
    CJXDescriptor(const CJXDescriptor&) = delete;
    CJXDescriptor& operator=(const CJXDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return IsOpen(); }
    // Hands the descriptor over; the object no longer closes it.
    int Release();
    // False when close reports an error (a write that did not reach the disk).
    bool Close();

private:
    int m_fd = -1;
};

// What a file must be to be used.
struct SJXEntryRules {
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    // The file's owner must be this user; any owner when none.
    std::optional<uid_t> owner;
    // The file has no other name: a hard link planted to a file elsewhere
    // would carry every change (or its contents) to that file.
    bool singleName = true;
    // A larger file is refused.
    std::uint64_t maxSize = kNoLimit;
};

class CJXSharedFolder {
public:
    CJXSharedFolder() = default;

    // Opens the folder at `folder`. A link at its own name is refused; the
    // folders above it are the system's and are followed.
    static CJXSharedFolder Open(const boost::filesystem::path& folder);

    bool IsOpen() const { return m_fd.IsOpen(); }
    int Fd() const { return m_fd.Get(); }
    // The path the folder was reached by (for messages and for callers that
    // hand a path on; never used to reach an entry again).
    const boost::filesystem::path& Path() const { return m_path; }

    // A folder in it, never followed. With `create` it is made first when
    // missing (with `mode` less the umask).
    CJXSharedFolder Folder(const std::string& name, bool create = false, mode_t mode = 0777) const;

    // Opens a file in it, for reading (or reading and writing), without
    // following a link or waiting on a FIFO, and checks the descriptor
    // against `rules`. On refusal the descriptor is not open and errno
    // says why: ELOOP a link, EISDIR a folder, EINVAL not a regular file,
    // EMLINK a second name, EPERM another owner, EFBIG too large. `info`
    // receives the file's status.
    CJXDescriptor OpenFile(const std::string& name, const SJXEntryRules& rules, struct stat* info = nullptr,
                           bool write = false) const;
    // The whole of such a file; false when it is refused or cannot be read.
    bool ReadFile(const std::string& name, std::string& bytes, const SJXEntryRules& rules) const;
    // A new file for reading and writing; fails when any entry, a link
    // included, has the name.
    CJXDescriptor CreateFile(const std::string& name, mode_t mode) const;

    // The entry's status, a link not followed.
    std::optional<struct stat> Status(const std::string& name) const;
    // Removes an entry that is not a folder (a link itself, never what it
    // leads to). True when nothing of the name is left.
    bool Remove(const std::string& name) const;
    // Removes an entry with everything it holds, at any depth, through
    // folder descriptors: a link is removed, never followed, and nothing
    // outside the entry is touched. Each folder is listed once: the time is
    // linear in the number of entries. True when nothing of the name is left.
    // Otherwise errno says why: the system's cause for the entry that could
    // not be removed; ENOTEMPTY when a folder was refilled again and again
    // while it was emptied; EAGAIN when a folder was moved out of the tree
    // meanwhile (both of these logged with the folder's path).
    bool RemoveTree(const std::string& name) const;
    // Moves an entry (as it is, a link as a link) into `to` as `newName`.
    // Without `replace` an existing entry of that name makes it fail.
    bool Rename(const std::string& name, const CJXSharedFolder& to, const std::string& newName, bool replace) const;
    // Moves the entry `name` over `newName`, both of this folder, whatever
    // stands at `newName` (JXFileUtilities::RenameOverAnythingIn): a file,
    // a link or a FIFO is replaced, a folder (which another member may have
    // made there, and put back after it was moved aside) is exchanged with
    // the entry, moved aside and removed as far as this user may. On
    // failure errno says why.
    bool RenameOver(const std::string& name, const std::string& newName) const;
    // Frees the name: removes the entry as RemoveTree does; when it cannot
    // be removed whole (another member's folder, with files in it this user
    // may not remove), what is left of it is moved aside to a hidden name of
    // its own kind ("." + name + "~aside-" + six letters), where it stays,
    // with a log line. True when nothing is left at the name; otherwise
    // errno says why.
    bool Clear(const std::string& name) const;
    // Copies what is left of the open file `in` into it as `name`, whole: a
    // hidden temporary file, flushed to the disk, renamed into place (over
    // what stands there with `replace`), so no reader sees half a copy and a
    // failed copy leaves nothing. Gives the copy `mode`.
    bool CopyIn(int in, mode_t mode, const std::string& name, bool replace) const;
    // The names of its entries; false when it cannot be listed.
    bool List(std::vector<std::string>& names) const;
    // Gives the entry the current modification time (the access time
    // stays); a link itself, never what it leads to.
    bool Touch(const std::string& name) const;
    // Whether this process may rename or remove an entry of this folder,
    // given its status (a link not followed), by the rule of a sticky
    // folder: there only the entry's owner, the folder's owner or a process
    // allowed to override file ownership (CAP_FOWNER) may. True in a folder
    // that is not sticky.
    bool MayMove(const struct stat& entry) const;

private:
    CJXSharedFolder(CJXDescriptor fd, boost::filesystem::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    CJXDescriptor m_fd;
    boost::filesystem::path m_path;
};

// RemoveTree for the entry `name` of the open folder `folder`; `path` names
// that folder in log lines.
bool JXRemoveTreeAt(int folder, const std::string& name, const boost::filesystem::path& path);
// Hands what is left of a descriptor to `take`, piece by piece, until the
// end (true), a failed read or `take` answering false (false).
bool JXReadEach(int fd, const std::function<bool(const char* bytes, size_t count)>& take);
// Reads what is left of a descriptor; false when reading fails or there are
// more than maxSize bytes.
bool JXReadDescriptor(int fd, std::string& bytes, std::uint64_t maxSize = SJXEntryRules::kNoLimit);
// Copies what is left of `in` to `out`; false when a read or write fails.
bool JXCopyDescriptor(int in, int out);
// Why OpenFile refused a file, from the errno it left, in words for a log
// line or a notice ("it is a symbolic link", ...; the system's words for
// other errors).
std::string JXRefusalText(int error);
// True when `name` can stand as one entry of a folder: not empty, no "/",
// not "." or "..".
bool JXIsSingleName(const std::string& name);
// True when two statuses are of one file (the same device and inode).
bool JXSameFile(const struct stat& a, const struct stat& b);
