/*
 * Reads files from shared folders within limits on size and owner. The core ReadSharedFile opens
 * the entry through CJXSharedFolder under SJXEntryRules and reads it whole into a string. On
 * failure it empties the string, logs unless the file is simply missing, and leaves errno set to
 * the cause. The other overloads build the rules from a limit and an optional owner, or open the
 * parent folder of a path. ReadSharedDocument chains that read with ParseSharedDocument. The file
 * also copies a descriptor under its own cap, empties a folder, and returns freed heap after large
 * reads.
 */
#include "Model/SharedFiles.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <malloc.h>

namespace Packhall {


// The tuple holds modification seconds and nanoseconds, size, device and inode in that order. A
// change in any of them gives an unequal version, so a rewritten or replaced file compares
// different.
SharedFileVersion SharedFileVersionOf(const struct stat& status)
{
    return std::make_tuple(static_cast<std::int64_t>(status.st_mtim.tv_sec),
                           static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                           static_cast<std::int64_t>(status.st_size), static_cast<std::uint64_t>(status.st_dev),
                           static_cast<std::uint64_t>(status.st_ino));
}

bool ReadSharedFile(const CJXSharedFolder& folder, const std::string& name, const SJXEntryRules& rules,
                    std::string& bytes)
{
    bytes.clear();
    // errno is cleared so that a failure that sets no errno is not blamed on an earlier call's
    // value.
    errno = 0;
    struct stat info;
    const CJXDescriptor fd = folder.OpenFile(name, rules, &info);
    // Room for the whole file at once: grown piece by piece, the text
    // would be held twice while it moves to a larger place.
    if (fd && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, rules.maxSize)));
    if (fd && JXReadDescriptor(fd.Get(), bytes, rules.maxSize))
        return true;
    // errno is saved before clear and the logging, which may change it, and is restored at the end
    // so the caller sees this read's cause.
    const int error = errno;
    bytes.clear();
    if (error == EFBIG)
        JXLog(EJXLogLevel::Warning, "%s is larger than %ju bytes, more than any real one; not read",
              (folder.Path() / name).c_str(), static_cast<std::uintmax_t>(rules.maxSize));
    else if (error != ENOENT && folder.IsOpen())
        JXLog(EJXLogLevel::Notice, "%s not read: %s", (folder.Path() / name).c_str(), JXRefusalText(error).c_str());
    errno = error;
    return false;
}

bool ReadSharedFile(const CJXSharedFolder& folder, const std::string& name, std::uint64_t limit, std::string& bytes,
                    std::optional<uid_t> owner)
{
    // Only owner, singleName and maxSize are set here; every other rule keeps its SJXEntryRules
    // default.
    SJXEntryRules rules;
    rules.owner = owner;
    rules.singleName = false; // only read
    rules.maxSize = limit;
    return ReadSharedFile(folder, name, rules, bytes);
}

bool ReadSharedFile(const boost::filesystem::path& file, std::uint64_t limit, std::string& bytes,
                    std::optional<uid_t> owner)
{
    return ReadSharedFile(CJXSharedFolder::Open(file.parent_path()), file.filename().string(), limit, bytes, owner);
}

std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const CJXSharedFolder& folder, const std::string& name,
                                                    std::uint64_t limit)
{
    std::string bytes;
    if (!ReadSharedFile(folder, name, limit, bytes))
        return nullptr;
    return ParseSharedDocument(bytes, limit);
}

// The element cap of the parser is derived from the same byte limit as the read.
std::unique_ptr<IJX_XMLDocument> ParseSharedDocument(const std::string& bytes, std::uint64_t limit)
{
    return std::unique_ptr<IJX_XMLDocument>(
        IJX_XMLDocument::CreateImmutableWithBytes(bytes, SSharedFileLimits::ElementsOf(limit)));
}

void GiveBackMemoryOfReading(std::uint64_t size)
{
    // kLarge is 256 << 10 = 262144 bytes. A 300000-byte read trims the heap, and a 100000-byte one
    // does not, which spares small reads the cost of malloc_trim.
    constexpr std::uint64_t kLarge = std::uint64_t(256) << 10;
    if (size > kLarge)
        ::malloc_trim(0);
}

std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const boost::filesystem::path& file, std::uint64_t limit)
{
    return ReadSharedDocument(CJXSharedFolder::Open(file.parent_path()), file.filename().string(), limit);
}

bool CopySharedDescriptor(const CJXSharedFolder& from, const std::string& name, const CJXSharedFolder& to,
                          const std::string& newName)
{
    SJXEntryRules rules;
    rules.maxSize = SSharedFileLimits::kDescriptor;
    std::string bytes;
    // The target folder is checked first, so nothing is read when it is closed. The copy is
    // written as newName with mode 0644.
    return to.IsOpen() && ReadSharedFile(from, name, rules, bytes)
           && JXFileUtilities::WriteFileWholeIn(to.Fd(), newName, bytes, 0644);
}

bool EmptySharedFolder(const boost::filesystem::path& path)
{
    const CJXSharedFolder folder = CJXSharedFolder::Open(path);
    std::vector<std::string> names;
    if (!folder.List(names))
        return false;
    bool emptied = true;
    for (const std::string& name : names)
        emptied = folder.RemoveTree(name) && emptied;
    return emptied;
}

} // namespace Packhall
