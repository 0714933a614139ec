#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"

#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <climits>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// Space available to the user on the volume of the folder; a folder that does
// not exist yet is measured at its nearest existing ancestor.
bool AvailableSpace(fs::path folder, std::int64_t& available)
{
    boost::system::error_code ec;
    for (;;) {
        fs::space_info info = fs::space(folder.empty() ? fs::path(".") : folder, ec);
        if (!ec) {
            available = info.available > static_cast<std::uintmax_t>(INT64_MAX)
                            ? INT64_MAX
                            : static_cast<std::int64_t>(info.available);
            return true;
        }
        if (folder.empty() || !folder.has_parent_path() || folder.parent_path() == folder)
            return false;
        folder = folder.parent_path();
    }
}

// Removes the acting user's descriptors of the folder that `remove` picks
// (other users' queues are theirs), listed and removed through the folder's
// descriptor (an entry as it is, a link as a link); a failure to remove one
// entry is ignored. The names removed, without their leading tildes, go
// into `removed`.
template <class Pick>
void RemoveDescriptors(const CJXSharedFolder& folder, Pick remove, std::set<std::string>& removed)
{
    std::vector<std::string> names;
    folder.List(names);
    for (const std::string& name : names)
        if (fs::path(name).extension() == ".phdx" && remove(name) && Linux::IsOwnEntry(folder, name)
            && folder.Remove(name))
            removed.insert(name.substr(name.find_first_not_of('~')));
}

} // namespace

PHClientTypes::Result_t checkFSSize(std::int64_t bytes, fs::path target)
{
    std::int64_t available = 0;
    if (!AvailableSpace(target.parent_path(), available) || available >= bytes)
        return PHClientTypes::Result_t(PHClientTypes::ResultOk);
    PHClientTypes::Result_t result(PHClientTypes::ResultDiskFull);
    result.httpStatus = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    result.byteCount = bytes;
    result.hostHeader = GetDriveNameForPath(target);
    return result;
}

CJXString bytesToSize(std::int64_t bytes)
{
    static const wchar_t* const units[] = {L"bytes", L"KB", L"MB", L"GB"};
    const int lastUnit = 3;
    double value = static_cast<double>(bytes);
    int unit = 0;
    if (bytes > 1024) {
        do {
            value /= 1024.0;
            ++unit;
        } while (value > 1024.0 && unit < lastUnit);
    }
    return CJXString::FromFormat(L"%lld %ls", static_cast<long long>(std::ceil(value)), units[unit]);
}

std::size_t CancelAllDownloads()
{
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (!window.empty() && IsApplicationAlreadyRunning(window)) {
        RunApplication(window, CJXString(L"KVPH_CANCELALLDOWNLOADS"));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // A product folder that cannot be provided leaves nothing to cancel.
    const CJXSharedFolder selected = CJXSharedFolder::Open(PathManager::ProvideSelectedDirectory());
    if (!selected.IsOpen())
        return 0;
    std::set<std::string> removed;
    RemoveDescriptors(selected, [](const std::string&) { return true; }, removed);
    RemoveDescriptors(CJXSharedFolder::Open(PathManager::ProvideDownloadsDirectory()),
                      [](const std::string& name) { return name[0] == '~'; }, removed);
    return removed.size();
}

} // namespace Packhall
