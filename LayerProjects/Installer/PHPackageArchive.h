#pragma once
// Zip packages: what the archive's directory says before anything is
// unpacked, and the unpacking itself (through libzip, no outside tool).

#include "Jovix/JXSharedFolder.h"

#include <boost/filesystem/path.hpp>

#include <climits>
#include <cstdint>
#include <string>

struct zip;

namespace Packhall {

struct SArchiveCheck_t {
    enum EVerdict_t { Usable, Unreadable, Refused } verdict = Unreadable;
    // Sum of the unpacked sizes of all entries (Usable only).
    std::int64_t unpackedSize = 0;
    // Why the archive was refused, for the log and the user.
    std::string reason;
};

struct SUnpackResult_t {
    enum EOutcome_t {
        Unpacked,
        BadPackage,   // refused or damaged: an entry outside the rules, a CRC
                      // error, more or fewer bytes than its directory states
        WriteFailed,  // the file system refused (full, read-only, ...)
    } outcome = BadPackage;
    std::string reason;
};

// One package, opened once: what is inspected is what is unpacked.
class CPackageArchive {
public:
    // The longest entry name a path of this system can hold.
    static constexpr std::size_t kLongestName = PATH_MAX - 1;

    // The archive in an open file, whose descriptor it takes over (a file of
    // a shared folder, opened and checked through the one way in).
    explicit CPackageArchive(CJXDescriptor file);
    // The archive at a path (a private copy).
    explicit CPackageArchive(const boost::filesystem::path& file);
    ~CPackageArchive();
    CPackageArchive(const CPackageArchive&) = delete;
    CPackageArchive& operator=(const CPackageArchive&) = delete;

    // Reads the archive's directory only. Refused when an entry's name is
    // absolute or has a ".." component ("/" and "\" both count as
    // separators), has a component longer than a file name may be or is
    // longer than `longestName` (a depth no path reaches), when an entry is
    // a symbolic link, or when the sizes add up beyond what a signed 64-bit
    // count holds. With an item folder given, only the entries below
    // "<item folder>/" count and are unpacked: any other (such as
    // "__MACOSX/", the metadata that macOS adds to archives, or a stray
    // readme beside the folder) is skipped and never written.
    SArchiveCheck_t Inspect(const std::string& itemFolder = std::string(),
                            std::size_t longestName = kLongestName) const;

    // Unpacks the archive into `folder`, which must be the caller's own new
    // folder, under the rules of Inspect, every entry made relative to the
    // folder's descriptor. With `intoItemFolder` the item folder's entries
    // go into `folder` itself instead of into a folder of its name. Each
    // entry is written up to the size its directory record states and no
    // further, and its CRC is checked; files are created anew (never through
    // an existing name or link). A name the file system refuses as too long
    // makes the package bad. Stops at the first problem; what was written
    // stays for the caller to remove.
    SUnpackResult_t Unpack(const CJXSharedFolder& folder, const std::string& itemFolder = std::string(),
                           bool intoItemFolder = false) const;

private:
    struct zip* m_zip = nullptr;
};

// The same for the archive at a path, unpacked into the folder at a path.
SArchiveCheck_t InspectArchive(const boost::filesystem::path& archive, const std::string& itemFolder = std::string());
SUnpackResult_t UnpackArchive(const boost::filesystem::path& archive, const boost::filesystem::path& folder,
                              const std::string& itemFolder = std::string());

} // namespace Packhall
