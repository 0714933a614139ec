// File helpers of the Linux platform layer: volume names, single-file move
// and copy with a fresh modification time, and a recursive file search.

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXString.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

bool DeviceOf(const fs::path& p, dev_t& device)
{
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    return true;
}

// Gives the file the current modification time (the access time stays).
void TouchModificationTime(const fs::path& file)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Renames without ever replacing an existing target.
int RenameNoReplace(const fs::path& source, const fs::path& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot rename without replacing: test, then rename.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// True when both paths name one existing file (the same device and inode):
// removing the "existing target" would remove the source.
bool SameFile(const fs::path& source, const fs::path& target)
{
    struct stat a;
    struct stat b;
    return ::lstat(source.c_str(), &a) == 0 && ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool RemoveExistingTarget(const fs::path& target)
{
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        return true;
    fs::remove(target, ec);
    return !ec;
}

} // namespace

CJXString GetDriveNameForPath(fs::path p)
{
    if (!p.has_root_directory())
        return CJXString();
    // A path that does not exist yet lies on the volume of its nearest
    // existing folder.
    dev_t device = 0;
    while (!DeviceOf(p, device)) {
        if (!p.has_parent_path() || p.parent_path() == p)
            return CJXString(L"/");
        p = p.parent_path();
    }
    // Walk up while the parent is on the same file system: the last folder
    // before the device changes is the mount point.
    for (;;) {
        fs::path parent = p.parent_path();
        dev_t parentDevice = 0;
        if (parent.empty() || parent == p || !DeviceOf(parent, parentDevice))
            return CJXString(L"/");
        if (parentDevice != device)
            return CJXString(CJXString::UTF8String(p.c_str()));
        p = parent;
    }
}

bool phMoveFile(const fs::path& source, const fs::path& target, bool overwrite)
{
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec)))
        return false;
    // A file moved onto itself stays as it is.
    if (SameFile(source, target))
        return overwrite;
    if (overwrite && !RemoveExistingTarget(target))
        return false;
    int error = RenameNoReplace(source, target);
    if (error == EXDEV) {
        // Another file system: copy, then remove the source.
        if (!JXFileUtilities::CopyNewFile(source.string(), target.string()))
            return false;
        fs::remove(source, ec);
        if (ec) {
            fs::remove(target, ec);
            return false;
        }
        error = 0;
    }
    if (error != 0)
        return false;
    TouchModificationTime(target);
    return true;
}

bool phCopyFile(const fs::path& source, const fs::path& target, bool overwrite)
{
    boost::system::error_code ec;
    if (!fs::exists(source, ec))
        return false;
    // A file copied onto itself stays as it is.
    if (SameFile(source, target))
        return overwrite;
    if (overwrite && !RemoveExistingTarget(target))
        return false;
    if (!JXFileUtilities::CopyNewFile(source.string(), target.string()))
        return false;
    TouchModificationTime(target);
    return true;
}

bool find_file(const fs::path& folder, const fs::path& name, fs::path& outPath)
{
    boost::system::error_code ec;
    if (!fs::exists(folder, ec))
        return false;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        fs::file_status st = fs::symlink_status(entry, ec);
        if (ec)
            return false;
        if (fs::is_directory(st)) {
            if (find_file(entry, name, outPath))
                return true;
        } else if (entry.filename() == name) {
            outPath = entry;
            return true;
        }
    }
    return false;
}

} // namespace Packhall
