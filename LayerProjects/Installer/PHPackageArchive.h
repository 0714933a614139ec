#pragma once
// Zip packages: what the archive's directory says before anything is
// unpacked, and unpacking with the system's unzip tool.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace Packhall {

struct SArchiveCheck_t {
    enum EVerdict_t { Usable, Unreadable, Refused } verdict = Unreadable;
    // Sum of the unpacked sizes of all entries (Usable only).
    std::int64_t unpackedSize = 0;
    // Why the archive was refused, for the log.
    std::string reason;
};

// Reads the archive's directory only. Refused when an entry's name is
// absolute or has a ".." component ("/" and "\" both count as separators),
// when an entry is a symbolic link, or when the sizes add up beyond what a
// signed 64-bit count holds.
SArchiveCheck_t InspectArchive(const boost::filesystem::path& archive);

// Runs the system unzip tool with separate arguments ("--f-u-n", "-o", the
// archive, "-d", the folder), without a command interpreter, and waits for
// it. True when it ran and ended with status 0 or 1 (warnings only).
bool UnzipArchive(const boost::filesystem::path& archive, const boost::filesystem::path& folder);

} // namespace Packhall
