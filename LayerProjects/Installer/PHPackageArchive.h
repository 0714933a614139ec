#pragma once
// Zip packages: what the archive's directory says before anything is
// unpacked, and the unpacking itself (through libzip, no outside tool).

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace Packhall {

struct SArchiveCheck_t {
    enum EVerdict_t { Usable, Unreadable, Refused } verdict = Unreadable;
    // Sum of the unpacked sizes of all entries (Usable only).
    std::int64_t unpackedSize = 0;
    // Why the archive was refused, for the log and the user.
    std::string reason;
};

// Reads the archive's directory only. Refused when an entry's name is
// absolute or has a ".." component ("/" and "\" both count as separators),
// when an entry is a symbolic link, or when the sizes add up beyond what a
// signed 64-bit count holds. With an item folder given, only the entries
// below "<item folder>/" count and are unpacked: any other (such as
// "__MACOSX/", the metadata that macOS adds to archives, or a stray readme
// beside the folder) is skipped and never written.
SArchiveCheck_t InspectArchive(const boost::filesystem::path& archive, const std::string& itemFolder = std::string());

struct SUnpackResult_t {
    enum EOutcome_t {
        Unpacked,
        BadPackage,   // refused or damaged: an entry outside the rules, a CRC
                      // error, more or fewer bytes than its directory states
        WriteFailed,  // the file system refused (full, read-only, ...)
    } outcome = BadPackage;
    std::string reason;
};

// Unpacks the archive into `folder`, which must be the caller's own new
// folder, under the rules of InspectArchive. Each entry is written up to
// the size its directory record states and no further, and its CRC is
// checked; files are created anew (never through an existing name or link).
// Stops at the first problem; what was written stays for the caller to
// remove.
SUnpackResult_t UnpackArchive(const boost::filesystem::path& archive, const boost::filesystem::path& folder,
                              const std::string& itemFolder = std::string());

} // namespace Packhall
