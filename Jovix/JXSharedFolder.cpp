#include "Jovix/JXSharedFolder.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How often a removal enters again a folder that was refilled while it was
// emptied before it gives up.
constexpr int kRemovalReentries = 3;

// A refusal of open() for a link at the name: ELOOP, as Linux answers for
// O_NOFOLLOW (and ENOTDIR for a link where a folder was asked).
CJXDescriptor Refused(int code)
{
    errno = code;
    return CJXDescriptor();
}

// The names of the folder `fd` (a second descriptor is listed, so `fd`
// keeps its own position).
bool ListAt(int fd, std::vector<std::string>& names)
{
    const int copy = ::openat(fd, ".", kFolderFlags);
    if (copy < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), &::closedir);
    if (!dir) {
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    return errno == 0;
}

} // namespace

CJXDescriptor& CJXDescriptor::operator=(CJXDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int CJXDescriptor::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool CJXDescriptor::Close()
{
    if (m_fd < 0)
        return true;
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

bool JXSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool JXIsSingleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

CJXSharedFolder CJXSharedFolder::Open(const boost::filesystem::path& folder)
{
    if (folder.empty())
        return CJXSharedFolder();
    // A trailing "/" would make the kernel follow a link at the last name.
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    CJXDescriptor fd(::open(path.c_str(), kFolderFlags));
    if (!fd)
        return CJXSharedFolder();
    return CJXSharedFolder(std::move(fd), boost::filesystem::path(path));
}

CJXSharedFolder CJXSharedFolder::Folder(const std::string& name, bool create, mode_t mode) const
{
    if (!IsOpen() || !JXIsSingleName(name)) {
        errno = EINVAL;
        return CJXSharedFolder();
    }
    if (create && ::mkdirat(Fd(), name.c_str(), mode) != 0 && errno != EEXIST)
        return CJXSharedFolder();
    CJXDescriptor fd(::openat(Fd(), name.c_str(), kFolderFlags));
    if (!fd)
        return CJXSharedFolder();
    return CJXSharedFolder(std::move(fd), m_path / name);
}

CJXDescriptor CJXSharedFolder::OpenFile(const std::string& name, const SJXEntryRules& rules, struct stat* info,
                                        bool write) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return Refused(EINVAL);
    // Not waiting: a FIFO opens at once (or, for writing without a reader,
    // fails at once) and is refused below by its type.
    CJXDescriptor fd(::openat(Fd(), name.c_str(),
                              (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return fd;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        return CJXDescriptor();
    if (S_ISDIR(st.st_mode))
        return Refused(EISDIR);
    if (!S_ISREG(st.st_mode))
        return Refused(EINVAL);
    if (rules.singleName && st.st_nlink != 1)
        return Refused(EMLINK);
    if (rules.owner && st.st_uid != *rules.owner)
        return Refused(EPERM);
    if (static_cast<std::uint64_t>(st.st_size) > rules.maxSize)
        return Refused(EFBIG);
    // A regular file never blocks; reads and writes go on as usual.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return CJXDescriptor();
    if (info)
        *info = st;
    return fd;
}

bool CJXSharedFolder::ReadFile(const std::string& name, std::string& bytes, const SJXEntryRules& rules) const
{
    CJXDescriptor fd = OpenFile(name, rules);
    return fd && JXReadDescriptor(fd.Get(), bytes, rules.maxSize);
}

CJXDescriptor CJXSharedFolder::CreateFile(const std::string& name, mode_t mode) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return Refused(EINVAL);
    return CJXDescriptor(::openat(Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::optional<struct stat> CJXSharedFolder::Status(const std::string& name) const
{
    struct stat st;
    if (!IsOpen() || !JXIsSingleName(name) || ::fstatat(Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

bool CJXSharedFolder::Remove(const std::string& name) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return false;
    return ::unlinkat(Fd(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool CJXSharedFolder::RemoveTree(const std::string& name) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return false;
    return JXRemoveTreeAt(Fd(), name, m_path);
}

bool JXRemoveTreeAt(int folder, const std::string& name, const boost::filesystem::path& path)
{
    if (folder < 0 || !JXIsSingleName(name)) {
        errno = EINVAL;
        return false;
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // A folder: emptied depth first. Each folder is listed once, when it is
    // entered, and the names it still holds wait on the way down, so the
    // work is linear in the number of entries however wide a folder is.
    // Only one folder of the path is open at a time, so any depth fits in
    // the descriptor limit; the way back up is ".." of the open folder,
    // checked to be the folder it came from (an entry moved meanwhile ends
    // the removal rather than lead elsewhere). A folder that is not empty
    // when it is to go (an entry added meanwhile) is entered again, a few
    // times in all: a writer that keeps refilling the tree cannot keep the
    // removal going.
    struct SLevel {
        struct stat holder; // the folder that holds `name`
        std::string name;
        std::vector<std::string> left; // its entries still to remove
    };
    std::vector<SLevel> levels;
    CJXDescriptor current;
    // `refused`: why the entry could not be unlinked (EPERM is also what
    // some systems answer for a folder); kept when the entry turns out not
    // to be a folder, so that the real cause is told.
    const auto enter = [&](int from, const struct stat& holder, const std::string& entry, int refused) {
        CJXDescriptor next(::openat(from, entry.c_str(), kFolderFlags));
        if (!next && errno == ENOTDIR && refused != 0)
            errno = refused;
        std::vector<std::string> names;
        if (!next || !ListAt(next.Get(), names))
            return false;
        levels.push_back({holder, entry, std::move(names)});
        current = std::move(next);
        return true;
    };
    // The path of a folder just taken off the levels, for a log line.
    const auto where = [&](const SLevel& done) {
        boost::filesystem::path at = path / name;
        if (levels.empty())
            return at.string();
        for (std::size_t i = 1; i < levels.size(); ++i)
            at /= levels[i].name;
        return (at / done.name).string();
    };
    int reentries = 0;
    const int refused = errno;
    struct stat top;
    if (::fstat(folder, &top) != 0 || !enter(folder, top, name, refused))
        return false;
    while (!levels.empty()) {
        if (!levels.back().left.empty()) {
            const std::string entry = std::move(levels.back().left.back());
            levels.back().left.pop_back();
            if (::unlinkat(current.Get(), entry.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            const int error = errno;
            struct stat here;
            if (error != EISDIR && error != EPERM)
                return false;
            if (::fstat(current.Get(), &here) != 0 || !enter(current.Get(), here, entry, error))
                return false;
            continue;
        }
        // Empty: removed from the folder that holds it.
        const SLevel done = std::move(levels.back());
        levels.pop_back();
        int holder = folder;
        if (levels.empty()) {
            current.Close();
        } else {
            CJXDescriptor up(::openat(current.Get(), "..", kFolderFlags));
            struct stat upStatus;
            if (!up || ::fstat(up.Get(), &upStatus) != 0)
                return false;
            if (!JXSameFile(upStatus, done.holder)) {
                JXLog(EJXLogLevel::Warning, "the removal of %s stopped: %s was moved out of it meanwhile",
                      JXLoggable((path / name).string()).c_str(), JXLoggable(where(done)).c_str());
                errno = EAGAIN;
                return false;
            }
            current = std::move(up);
            holder = current.Get();
        }
        if (::unlinkat(holder, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            continue;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return false;
        if (++reentries > kRemovalReentries) {
            JXLog(EJXLogLevel::Warning, "the removal of %s stopped: %s was refilled %d times while it was emptied",
                  JXLoggable((path / name).string()).c_str(), JXLoggable(where(done)).c_str(), kRemovalReentries);
            errno = ENOTEMPTY;
            return false;
        }
        if (levels.empty()) {
            if (!enter(folder, top, done.name, 0))
                return false;
        } else {
            levels.back().left.push_back(done.name);
        }
    }
    return true;
}

bool CJXSharedFolder::CopyIn(int in, mode_t mode, const std::string& name, bool replace) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return false;
    std::string temporary;
    CJXDescriptor out(JXFileUtilities::CreateTemporaryFileIn(Fd(), name, mode, temporary));
    if (!out)
        return false;
    const bool copied = ::fchmod(out.Get(), mode) == 0 && JXCopyDescriptor(in, out.Get()) && ::fsync(out.Get()) == 0
                        && out.Close() && Rename(temporary, *this, name, replace);
    if (!copied) {
        const int error = errno;
        Remove(temporary);
        errno = error;
    }
    return copied;
}

bool CJXSharedFolder::Rename(const std::string& name, const CJXSharedFolder& to, const std::string& newName,
                             bool replace) const
{
    if (!IsOpen() || !to.IsOpen() || !JXIsSingleName(name) || !JXIsSingleName(newName))
        return false;
    if (replace)
        return ::renameat(Fd(), name.c_str(), to.Fd(), newName.c_str()) == 0;
    if (::renameat2(Fd(), name.c_str(), to.Fd(), newName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without the no-replace rename: a hard link refuses an
    // existing target; folders cannot be linked and are refused.
    const std::optional<struct stat> st = Status(name);
    if (!st || S_ISDIR(st->st_mode) || ::linkat(Fd(), name.c_str(), to.Fd(), newName.c_str(), 0) != 0)
        return false;
    if (::unlinkat(Fd(), name.c_str(), 0) != 0) {
        ::unlinkat(to.Fd(), newName.c_str(), 0);
        return false;
    }
    return true;
}

bool CJXSharedFolder::RenameOver(const std::string& name, const std::string& newName) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    return JXFileUtilities::RenameOverAnythingIn(Fd(), name, newName);
}

bool CJXSharedFolder::Clear(const std::string& name) const
{
    if (!IsOpen() || !JXIsSingleName(name)) {
        errno = EINVAL;
        return false;
    }
    if (RemoveTree(name))
        return true;
    const int error = errno;
    if (!Status(name))
        return true;
    std::string aside;
    const std::string at = JXLoggable((m_path / name).string());
    if (!JXFileUtilities::MoveAsideIn(Fd(), name, aside)) {
        const int asideError = errno;
        JXLog(EJXLogLevel::Warning, "%s can neither be removed (%s) nor moved aside (%s)", at.c_str(),
              std::strerror(error), std::strerror(asideError));
        errno = error;
        return false;
    }
    JXLog(EJXLogLevel::Warning, "%s cannot be removed whole (%s): what is left of it stays aside as %s", at.c_str(),
          std::strerror(error), JXLoggable(aside).c_str());
    return true;
}

bool CJXSharedFolder::MayMove(const struct stat& entry) const
{
    struct stat folder;
    if (!IsOpen() || ::fstat(Fd(), &folder) != 0)
        return false;
    const uid_t user = ::geteuid();
    if (!(folder.st_mode & S_ISVTX) || entry.st_uid == user || folder.st_uid == user)
        return true;
    // The effective capabilities of this process (there is no C library
    // call for them without libcap).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

bool CJXSharedFolder::List(std::vector<std::string>& names) const
{
    return IsOpen() && ListAt(Fd(), names);
}

bool CJXSharedFolder::Touch(const std::string& name) const
{
    if (!IsOpen() || !JXIsSingleName(name))
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
    return ::utimensat(Fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool JXReadEach(int fd, const std::function<bool(const char* bytes, size_t count)>& take)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!take(buffer, static_cast<size_t>(n)))
            return false;
    }
}

bool JXReadDescriptor(int fd, std::string& bytes, std::uint64_t maxSize)
{
    bytes.clear();
    return JXReadEach(fd, [&](const char* piece, size_t count) {
        if (count > maxSize - bytes.size()) {
            errno = EFBIG;
            return false;
        }
        bytes.append(piece, count);
        return true;
    });
}

bool JXCopyDescriptor(int in, int out)
{
    return JXReadEach(in, [out](const char* piece, size_t count) { return JXFileUtilities::WriteAll(out, piece, count); });
}

std::string JXRefusalText(int error)
{
    switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EISDIR: return "it is a folder";
    case EINVAL: return "it is not a regular file";
    case EMLINK: return "it has a second name (a hard link)";
    case EPERM: return "it belongs to another user";
    case EFBIG: return "it is larger than any such file";
    default: return std::strerror(error);
    }
}
