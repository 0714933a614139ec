/*
 * Checks and unpacks zip packages with libzip. CPackageArchive owns one zip_t. Inspect walks every
 * directory record to refuse unsafe names, symbolic links and over-long paths, and to sum the
 * stated sizes of the entries that will be placed. Unpack walks the records again, making folders
 * through CFolderWalk and writing each file with WriteEntry relative to an open folder descriptor.
 * Both use CheckEntry, so an entry Inspect skipped is skipped when unpacking too. InspectArchive
 * and UnpackArchive open the archive by path for one call.
 */
#include "LayerProjects/Installer/PHPackageArchive.h"

#include "LayerProjects/Installer/PHInstallerSupport.h"

#include "Jovix/JXFileUtilities.h"

#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

struct EntryCloser {
    // Lets unique_ptr close the entry opened by zip_fopen_index on every return path of
    // WriteEntry.
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool IsUnsafeEntryName(const std::string& name)
{
    // A name that is empty or starts with either kind of slash is refused before its components
    // are looked at.
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return true;
    std::string::size_type start = 0;
    // The loop runs while start <= size, so a trailing separator still yields one more empty
    // component. Only a component that is exactly ".." is refused: "a/../b" and "a\..\b" are
    // refused, "a/..b" is not.
    while (start <= name.size()) {
        std::string::size_type end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// How one directory record is taken.
enum class EEntry_t { Take, Skip, Refuse };

EEntry_t CheckEntry(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, const std::string& itemFolder,
                    std::string& reason)
{
    const std::string name = st.name;
    if (IsUnsafeEntryName(name)) {
        reason = "entry name leaves the destination: " + name;
        return EEntry_t::Refuse;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Only when the record's creator system is not DOS are the upper 16 bits of the external
    // attributes read as a Unix mode, where S_IFLNK marks a link. A failing attribute read lets
    // the entry pass this check.
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system != ZIP_OPSYS_DOS
        && ((attributes >> 16) & S_IFMT) == S_IFLNK) {
        reason = "entry is a symbolic link: " + name;
        return EEntry_t::Refuse;
    }
    // The placement takes the item's folder only: the metadata macOS adds
    // and any other entry beside that folder are never written.
    if (itemFolder.empty() || name.starts_with(itemFolder + "/"))
        return EEntry_t::Take;
    return EEntry_t::Skip;
}

// Reaches the folders of relative paths below a root folder, making each
// missing folder (with mode 0777 less the umask) relative to the one above
// it. An existing folder is fine, anything else in the way is not. The last
// folder reached is kept, so that the entries of one folder, and of each
// folder below it in turn, do not walk down from the root again.
class CFolderWalk {
public:
    explicit CFolderWalk(const CJXSharedFolder& root) : m_root(root) {}

    // The folder of the path, or null with the reason; `writeFailed` tells
    // a refusal of the file system from a package that cannot be unpacked.
    const CJXSharedFolder* Reach(const std::string& relative, std::string& reason, bool& writeFailed)
    {
        // Empty and "." components are dropped, so "a//./b" reaches the same folder as "a/b".
        std::vector<std::string> names;
        std::string::size_type start = 0;
        while (start < relative.size()) {
            std::string::size_type end = relative.find('/', start);
            if (end == std::string::npos)
                end = relative.size();
            const std::string name = relative.substr(start, end - start);
            if (!name.empty() && name != ".")
                names.push_back(name);
            start = end + 1;
        }
        std::string path;
        for (const std::string& name : names)
            path += name + "/";
        if (path.empty())
            return &m_root;
        std::size_t from = 0;
        // Both paths end in "/", so a string prefix is also a whole-component prefix. With m_path
        // "a/b/" and path "a/b/c/", from counts two slashes and only "c" is opened. When the paths
        // are equal, no folder is opened and the kept folder is answered.
        if (m_folder.IsOpen() && path.compare(0, m_path.size(), m_path) == 0) {
            for (std::size_t at = 0; at < m_path.size(); ++at)
                from += m_path[at] == '/';
        } else {
            m_path.clear();
            m_folder = CJXSharedFolder();
        }
        for (std::size_t i = from; i < names.size(); ++i) {
            CJXSharedFolder next = (m_folder.IsOpen() ? m_folder : m_root).Folder(names[i], true, 0777);
            if (!next.IsOpen()) {
                const int code = errno;
                // EEXIST, ENOTDIR, ELOOP, ENAMETOOLONG and EINVAL arise from what the package's
                // own names put in the way (a file or link where a folder is wanted, or a bad
                // name), so they mark a bad package. Any other error counts as the file system
                // refusing.
                writeFailed = code != EEXIST && code != ENOTDIR && code != ELOOP && code != ENAMETOOLONG
                              && code != EINVAL;
                reason = std::string(std::strerror(code)) + " (making the folder " + m_path + names[i] + ")";
                // Forgetting the kept folder on failure makes the next Reach start from the root.
                m_path.clear();
                m_folder = CJXSharedFolder();
                return nullptr;
            }
            m_folder = std::move(next);
            m_path += names[i] + "/";
        }
        return &m_folder;
    }

private:
    // Held by reference: the root folder must outlive the walk, as the unpack folder does inside
    // Unpack.
    const CJXSharedFolder& m_root;
    std::string m_path; // the path of m_folder below the root, each name followed by "/"
    CJXSharedFolder m_folder;
};

// An entry name as a message shows it: a name too long for a path is cut.
std::string Shortened(const std::string& name)
{
    return name.size() <= 80 ? name : name.substr(0, 80) + "...";
}

// True when the name can be a path of this system: no name in it longer
// than a file name may be, the whole no longer than `longest`.
bool FitsAPath(const std::string& name, std::size_t longest, std::string& reason)
{
    std::string::size_type start = 0;
    while (start < name.size()) {
        std::string::size_type end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // NAME_MAX bounds each component and `longest` bounds the whole name. A component of
        // exactly NAME_MAX bytes passes.
        if (end - start > NAME_MAX) {
            reason = "entry " + Shortened(name) + " has a name longer than a file name may be";
            return false;
        }
        start = end + 1;
    }
    if (name.size() > longest) {
        reason = "entry " + Shortened(name) + " lies deeper than a path of this system can reach";
        return false;
    }
    return true;
}

SUnpackResult_t Bad(const std::string& reason)
{
    SUnpackResult_t result;
    result.outcome = SUnpackResult_t::BadPackage;
    result.reason = reason;
    return result;
}

SUnpackResult_t WriteError(int code, const std::string& name)
{
    SUnpackResult_t result;
    result.outcome = SUnpackResult_t::WriteFailed;
    result.reason = std::string(std::strerror(code)) + " (writing " + name + ")";
    return result;
}

// Writes one file entry: at most `declared` bytes, then the end of the entry
// must come, which is where libzip checks the CRC.
SUnpackResult_t WriteEntry(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, const CJXSharedFolder& folder,
                           const std::string& file, std::vector<char>& buffer)
{
    const std::string name = st.name;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip, index, 0));
    if (!entry)
        return Bad("entry " + name + " cannot be read: " + zip_strerror(zip));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Files get 0666, or 0777 when a Unix record has any execute bit. No other permission bits of
    // the archive are carried over.
    mode_t mode = 0666;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX
        && ((attributes >> 16) & 0111) != 0)
        mode = 0777;
    CJXDescriptor fd = folder.CreateFile(file, mode);
    if (!fd) {
        const int code = errno;
        // CreateFile does not take an existing entry, so EEXIST means the name was already placed
        // by an earlier record of this package.
        if (code == EEXIST)
            return Bad("entry " + name + " appears twice");
        if (code == ENAMETOOLONG || code == EINVAL)
            return Bad("entry " + Shortened(name) + ": " + std::strerror(code));
        return WriteError(code, name);
    }
    // Without a stated size, declared is 0, so the first byte read makes the entry count as larger
    // than its record.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    std::uint64_t written = 0;
    SUnpackResult_t result;
    result.outcome = SUnpackResult_t::Unpacked;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            result = Bad("entry " + name + " is damaged: " + zip_file_strerror(entry.get()));
            break;
        }
        if (n == 0) {
            if (written != declared)
                result = Bad("entry " + name + " holds fewer bytes than its directory record states");
            break;
        }
        // Comparing against the room left cannot overflow, since written never passes declared.
        // For example, with declared 10 and written 8, a read of 3 is refused.
        if (static_cast<std::uint64_t>(n) > declared - written) {
            result = Bad("entry " + name + " holds more than the " + std::to_string(declared)
                         + " bytes its directory record states");
            break;
        }
        if (!JXFileUtilities::WriteAll(fd.Get(), buffer.data(), static_cast<size_t>(n))) {
            // A failed write that leaves errno at 0 is reported as EIO, so the reason never reads
            // as success.
            result = WriteError(errno ? errno : EIO, name);
            break;
        }
        written += static_cast<std::uint64_t>(n);
    }
    // A close error replaces the result only when writing succeeded, so an earlier reason is kept.
    if (!fd.Close() && result.outcome == SUnpackResult_t::Unpacked)
        result = WriteError(errno, name);
    return result;
}

} // namespace

CPackageArchive::CPackageArchive(CJXDescriptor file)
{
    int error = 0;
    // If zip_fdopen fails, the descriptor is not released and stays with `file`.
    m_zip = zip_fdopen(file.Get(), 0, &error);
    // libzip owns the descriptor from now on.
    if (m_zip)
        file.Release();
}

CPackageArchive::CPackageArchive(const fs::path& file)
{
    int error = 0;
    // A failed open leaves m_zip null, and Inspect and Unpack then answer that the archive is not
    // readable.
    m_zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
}

CPackageArchive::~CPackageArchive()
{
    // zip_discard closes the archive without writing anything back to it.
    if (m_zip)
        zip_discard(m_zip);
}

SArchiveCheck_t CPackageArchive::Inspect(const std::string& itemFolder, std::size_t longestName) const
{
    SArchiveCheck_t check;
    if (!m_zip) {
        check.reason = "not a readable zip archive";
        return check;
    }
    // The verdict starts as Usable. A refused or unreadable record overrides it and stops the
    // loop, and then unpackedSize is not set.
    check.verdict = SArchiveCheck_t::Usable;
    // A negative count, which libzip answers on error, makes the loop run zero times.
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            check.verdict = SArchiveCheck_t::Unreadable;
            check.reason = "unreadable directory entry";
            break;
        }
        EEntry_t take = CheckEntry(m_zip, index, st, itemFolder, check.reason);
        // Only taken entries are held to the path limits; skipped ones are never written.
        if (take == EEntry_t::Take && !FitsAPath(st.name, longestName, check.reason))
            take = EEntry_t::Refuse;
        if (take == EEntry_t::Refuse) {
            check.verdict = SArchiveCheck_t::Refused;
            break;
        }
        // Skipped entries and entries without a stated size add nothing to the total.
        const std::uint64_t size = (take == EEntry_t::Take && (st.valid & ZIP_STAT_SIZE)) ? st.size : 0;
        // The sum is kept within int64 so that it fits unpackedSize. The room left is checked
        // before adding: with total at INT64_MAX - 5, a size of 6 is refused and a size of 5 is
        // taken.
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - total) {
            check.verdict = SArchiveCheck_t::Refused;
            check.reason = "stated sizes beyond any volume";
            break;
        }
        total += size;
    }
    if (check.verdict == SArchiveCheck_t::Usable)
        check.unpackedSize = static_cast<std::int64_t>(total);
    return check;
}

SUnpackResult_t CPackageArchive::Unpack(const CJXSharedFolder& folder, const std::string& itemFolder,
                                        bool intoItemFolder) const
{
    if (!m_zip)
        return Bad("not a readable zip archive");
    if (!folder.IsOpen())
        return WriteError(errno ? errno : EBADF, "the unpack folder");
    // One 256 KiB buffer is shared by every entry's reads.
    std::vector<char> buffer(256 * 1024);
    CFolderWalk walk(folder);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Bad("unreadable directory entry");
        std::string reason;
        const EEntry_t take = CheckEntry(m_zip, index, st, itemFolder, reason);
        if (take == EEntry_t::Refuse)
            return Bad(reason);
        if (take == EEntry_t::Skip)
            continue;
        const std::string name = st.name;
        // The path below `folder`.
        const std::string placed = intoItemFolder && !itemFolder.empty() ? name.substr(itemFolder.size() + 1) : name;
        const bool isFolder = name.back() == '/';
        const std::string::size_type slash = placed.rfind('/');
        bool writeFailed = false;
        const std::string parents = slash == std::string::npos ? std::string() : placed.substr(0, slash);
        // Reach gets only the parent folders. For a folder record "a/b/", rfind finds the trailing
        // slash and parents is "a/b", so the folder itself is made here.
        const CJXSharedFolder* parent = walk.Reach(parents, reason, writeFailed);
        if (!parent) {
            SUnpackResult_t result = Bad(reason);
            if (writeFailed)
                result.outcome = SUnpackResult_t::WriteFailed;
            return result;
        }
        if (isFolder)
            continue;
        // When placed has no slash, slash + 1 wraps npos around to 0 and the whole of placed is
        // the file name.
        const SUnpackResult_t written = WriteEntry(m_zip, index, st, *parent, placed.substr(slash + 1), buffer);
        // The step is marked after each file, whether or not the write succeeded, before its
        // outcome is acted on.
        InstallerStep();
        if (written.outcome != SUnpackResult_t::Unpacked)
            return written;
    }
    SUnpackResult_t done;
    done.outcome = SUnpackResult_t::Unpacked;
    return done;
}

SArchiveCheck_t InspectArchive(const fs::path& archive, const std::string& itemFolder)
{
    return CPackageArchive(archive).Inspect(itemFolder);
}

SUnpackResult_t UnpackArchive(const fs::path& archive, const fs::path& folder, const std::string& itemFolder)
{
    // If the folder cannot be opened by path, Unpack answers WriteFailed with the errno that the
    // open left, or EBADF when that errno is 0.
    return CPackageArchive(archive).Unpack(CJXSharedFolder::Open(folder), itemFolder);
}

} // namespace Packhall
