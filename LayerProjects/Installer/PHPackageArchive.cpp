#include "LayerProjects/Installer/PHPackageArchive.h"

#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include <zip.h>

#include <limits>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// The unzip tool of the system, by its absolute path: no search path decides
// what runs.
const char* const kUnzipTool = "/usr/bin/unzip";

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

} // namespace

SArchiveCheck_t InspectArchive(const fs::path& archive)
{
    SArchiveCheck_t check;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip) {
        check.reason = "not a readable zip archive";
        return check;
    }
    check.verdict = SArchiveCheck_t::Usable;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            check.verdict = SArchiveCheck_t::Unreadable;
            check.reason = "unreadable directory entry";
            break;
        }
        const std::string name = st.name;
        if (IsUnsafeEntryName(name)) {
            check.verdict = SArchiveCheck_t::Refused;
            check.reason = "entry name leaves the destination: " + name;
            break;
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0
            && system != ZIP_OPSYS_DOS && ((attributes >> 16) & S_IFMT) == S_IFLNK) {
            check.verdict = SArchiveCheck_t::Refused;
            check.reason = "entry is a symbolic link: " + name;
            break;
        }
        const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - total) {
            check.verdict = SArchiveCheck_t::Refused;
            check.reason = "stated sizes beyond any volume";
            break;
        }
        total += size;
    }
    zip_discard(zip);
    if (check.verdict == SArchiveCheck_t::Usable)
        check.unpackedSize = static_cast<std::int64_t>(total);
    return check;
}

bool UnzipArchive(const fs::path& archive, const fs::path& folder)
{
    const std::vector<std::string> arguments{"--f-u-n", "-o", archive.string(), "-d", folder.string()};
    pid_t pid = Linux::SpawnProgram(kUnzipTool, arguments, false);
    int status = -1;
    if (pid <= 0 || !Linux::WaitForChild(pid, &status))
        return false;
    return status == 0 || status == 1;
}

} // namespace Packhall
