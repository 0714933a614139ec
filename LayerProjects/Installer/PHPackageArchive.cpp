#include "LayerProjects/Installer/PHPackageArchive.h"

#include "LayerProjects/Installer/PHInstallerSupport.h"

#include "Jovix/JXFileUtilities.h"

#include <zip.h>

#include <cerrno>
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

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
typedef std::unique_ptr<zip_t, ZipCloser> ZipHolder;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool IsUnsafeEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return true;
    std::string::size_type start = 0;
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

// Creates the folders of a relative path below the root, one by one; an
// existing folder is fine, anything else in the way is not.
bool MakeFolders(const fs::path& root, const std::string& relative, std::string& reason, bool& writeFailed)
{
    fs::path path = root;
    std::string::size_type start = 0;
    while (start < relative.size()) {
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (end > start) {
            path /= relative.substr(start, end - start);
            if (::mkdir(path.c_str(), 0777) != 0) {
                const int code = errno;
                struct stat st;
                if (code != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    writeFailed = code != EEXIST;
                    reason = std::string(std::strerror(code)) + " (making the folder " + relative.substr(0, end) + ")";
                    return false;
                }
            }
        }
        start = end + 1;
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
SUnpackResult_t WriteEntry(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, const fs::path& target,
                           std::vector<char>& buffer)
{
    const std::string name = st.name;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip, index, 0));
    if (!entry)
        return Bad("entry " + name + " cannot be read: " + zip_strerror(zip));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0666;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX
        && ((attributes >> 16) & 0111) != 0)
        mode = 0777;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int code = errno;
        return code == EEXIST ? Bad("entry " + name + " appears twice") : WriteError(code, name);
    }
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
        if (static_cast<std::uint64_t>(n) > declared - written) {
            result = Bad("entry " + name + " holds more than the " + std::to_string(declared)
                         + " bytes its directory record states");
            break;
        }
        if (!JXFileUtilities::WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
            result = WriteError(errno ? errno : EIO, name);
            break;
        }
        written += static_cast<std::uint64_t>(n);
    }
    if (::close(fd) != 0 && result.outcome == SUnpackResult_t::Unpacked)
        result = WriteError(errno, name);
    return result;
}

} // namespace

SArchiveCheck_t InspectArchive(const fs::path& archive, const std::string& itemFolder)
{
    SArchiveCheck_t check;
    int error = 0;
    ZipHolder zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        check.reason = "not a readable zip archive";
        return check;
    }
    check.verdict = SArchiveCheck_t::Usable;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            check.verdict = SArchiveCheck_t::Unreadable;
            check.reason = "unreadable directory entry";
            break;
        }
        const EEntry_t take = CheckEntry(zip.get(), index, st, itemFolder, check.reason);
        if (take == EEntry_t::Refuse) {
            check.verdict = SArchiveCheck_t::Refused;
            break;
        }
        const std::uint64_t size = (take == EEntry_t::Take && (st.valid & ZIP_STAT_SIZE)) ? st.size : 0;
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

SUnpackResult_t UnpackArchive(const fs::path& archive, const fs::path& folder, const std::string& itemFolder)
{
    int error = 0;
    ZipHolder zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip)
        return Bad("not a readable zip archive");
    std::vector<char> buffer(256 * 1024);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Bad("unreadable directory entry");
        std::string reason;
        const EEntry_t take = CheckEntry(zip.get(), index, st, itemFolder, reason);
        if (take == EEntry_t::Refuse)
            return Bad(reason);
        if (take == EEntry_t::Skip)
            continue;
        const std::string name = st.name;
        const bool isFolder = name.back() == '/';
        const std::string::size_type slash = name.rfind('/');
        bool writeFailed = false;
        const std::string parents = slash == std::string::npos ? std::string() : name.substr(0, slash);
        if (!MakeFolders(folder, parents, reason, writeFailed)) {
            SUnpackResult_t result = Bad(reason);
            if (writeFailed)
                result.outcome = SUnpackResult_t::WriteFailed;
            return result;
        }
        if (isFolder)
            continue;
        const SUnpackResult_t written = WriteEntry(zip.get(), index, st, folder / name, buffer);
        InstallerStep();
        if (written.outcome != SUnpackResult_t::Unpacked)
            return written;
    }
    SUnpackResult_t done;
    done.outcome = SUnpackResult_t::Unpacked;
    return done;
}

} // namespace Packhall
