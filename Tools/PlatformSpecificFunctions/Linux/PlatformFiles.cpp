// File helpers of the Linux platform layer: volume names, single-file move
// and copy with a fresh modification time, and a recursive file search.

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXString.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <optional>
#include <string>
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

// One side of a move or copy: the open folder of the path and its name.
struct SEntry {
    explicit SEntry(const fs::path& path)
        : folder(path.has_parent_path() ? CJXSharedFolder::Open(path.parent_path()) : CJXSharedFolder())
        , name(path.filename().string())
    {
    }
    CJXSharedFolder folder;
    std::string name;
};

// Removes what stands at the target's name before an overwrite (a folder
// stays and stops it); true when nothing is left there.
bool RemoveExistingTarget(const SEntry& target)
{
    return !target.folder.Status(target.name) || target.folder.Remove(target.name);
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

// Both sides are reached through their folders' descriptors (the folders
// other users can write into): the entry is moved as it is and the target
// name's entry is replaced, never followed; a copy reads only a plain file,
// never through a link or from a FIFO, and makes the target anew.
bool phMoveFile(const fs::path& source, const fs::path& target, bool overwrite)
{
    const SEntry from(source);
    const SEntry to(target);
    const std::optional<struct stat> status = from.folder.Status(from.name);
    if (!status || !to.folder.IsOpen())
        return false;
    // A file moved onto itself stays as it is.
    if (const std::optional<struct stat> existing = to.folder.Status(to.name); existing && JXSameFile(*status, *existing))
        return overwrite;
    if (overwrite && !RemoveExistingTarget(to))
        return false;
    if (!from.folder.Rename(from.name, to.folder, to.name, false)) {
        if (errno != EXDEV)
            return false;
        // Another file system: copy, then remove the source.
        SJXEntryRules rules;
        rules.singleName = false;
        struct stat info;
        const CJXDescriptor in = from.folder.OpenFile(from.name, rules, &info);
        if (!in || !to.folder.CopyIn(in.Get(), info.st_mode & 07777, to.name, false))
            return false;
        if (!from.folder.Remove(from.name)) {
            to.folder.Remove(to.name);
            return false;
        }
    }
    to.folder.Touch(to.name);
    return true;
}

bool phCopyFile(const fs::path& source, const fs::path& target, bool overwrite)
{
    const SEntry from(source);
    const SEntry to(target);
    SJXEntryRules rules;
    rules.singleName = false;
    struct stat info;
    const CJXDescriptor in = from.folder.OpenFile(from.name, rules, &info);
    if (!in || !to.folder.IsOpen())
        return false;
    // A file copied onto itself stays as it is.
    if (const std::optional<struct stat> existing = to.folder.Status(to.name); existing && JXSameFile(info, *existing))
        return overwrite;
    if (overwrite && !RemoveExistingTarget(to))
        return false;
    if (!to.folder.CopyIn(in.Get(), info.st_mode & 07777, to.name, false))
        return false;
    to.folder.Touch(to.name);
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
