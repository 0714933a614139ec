#include "Model/PathManager.h"

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <set>
#include <string>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const wchar_t kMakerFolder[] = L"Norvane";
const wchar_t kProductFolder[] = L"Kestrova Packhall";
const wchar_t kWorkspacesFolder[] = L"Workspaces";
const wchar_t kPreferencesFolder[] = L"Preferences";

// Logs a folder that cannot be had, once per folder and reason in a process:
// the programs ask for their folders again and again.
void LogRefusal(const fs::path& folder, const boost::system::error_code& ec)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::string key = folder.string() + "\n" + ec.message();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.insert(key).second)
            return;
    }
    JXLog(EJXLogLevel::Warning, "the folder %s cannot be had: %s", folder.c_str(), ec.message().c_str());
}

// True when an entry of that name exists; false, with the error logged, when
// the file system cannot tell.
bool EntryExists(const fs::path& path, bool& failed)
{
    struct stat st;
    failed = false;
    if (::stat(path.c_str(), &st) == 0)
        return true;
    if (errno != ENOENT) {
        failed = true;
        LogRefusal(path, boost::system::error_code(errno, boost::system::system_category()));
    }
    return false;
}

// Creates one folder unless an entry of that name exists. Another program
// creating it at the same moment is not an error. False, with the error
// logged, when the file system refuses. A `sticky` folder made here gets the
// sticky bit: every user of the machine may add entries to it, and only an
// entry's owner may rename or remove it, so that nobody puts a link in
// place of a folder another user made there.
bool CreateFolderIfMissing(const fs::path& folder, bool sticky = false)
{
    bool failed = false;
    if (EntryExists(folder, failed) || failed)
        return !failed;
    boost::system::error_code ec;
    const bool made = fs::create_directory(folder, ec);
    if (ec && !EntryExists(folder, failed)) {
        LogRefusal(folder, ec);
        return false;
    }
    // The mode is changed on the folder opened without following a link: a
    // link put in its place since it was made is left alone.
    if (made && sticky) {
        const CJXSharedFolder opened = CJXSharedFolder::Open(folder);
        struct stat st;
        if (opened.IsOpen() && ::fstat(opened.Fd(), &st) == 0)
            ::fchmod(opened.Fd(), (st.st_mode & 07777) | S_ISVTX);
    }
    return true;
}

// base/"Norvane"/leaf, created level by level (the maker folder sticky, and
// the leaf when `sticky`); empty when the all-users folder
// is missing, the file system refuses, or the folder still does not exist
// afterwards.
fs::path ProvideMakerSubfolder(const fs::path& kept, const wchar_t* leaf, bool sticky)
{
    bool failed = false;
    if (EntryExists(kept, failed))
        return kept;
    fs::path base = GetAllUsersDirectory();
    if (base.empty() || !EntryExists(base, failed))
        return fs::path();
    fs::path result = base / kMakerFolder;
    if (!CreateFolderIfMissing(result, true))
        return fs::path();
    result /= leaf;
    if (!CreateFolderIfMissing(result, sticky))
        return fs::path();
    return EntryExists(result, failed) ? result : fs::path();
}

fs::path FileIn(const fs::path& folder, const wchar_t* name)
{
    return folder.empty() ? fs::path() : folder / name;
}

// base/relative, made level by level where missing with mode 0700 (the XDG
// rules ask for private base folders too); the last level is closed to
// other users when it was not (an earlier version made its folders with the
// umask's mode). Empty when the base is unknown or the folder is not a
// folder of this user's own.
fs::path ProvideOwnFolder(const fs::path& base, const fs::path& relative)
{
    if (base.empty() || !base.is_absolute())
        return fs::path();
    const fs::path target = base / relative;
    fs::path level;
    for (const fs::path& part : target) {
        level /= part;
        ::mkdir(level.c_str(), 0700); // an existing level answers EEXIST
    }
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        LogRefusal(target, boost::system::error_code(EACCES, boost::system::system_category()));
        return fs::path();
    }
    if ((st.st_mode & 077) != 0)
        ::chmod(target.c_str(), st.st_mode & 07700);
    return target;
}

// The product's own folder below one of the user's base folders:
// base/"Norvane"/"Packhall", or the folder `name` in it.
fs::path ProvideOwnProductFolder(const fs::path& base, const char* name)
{
    fs::path relative = fs::path(kMakerFolder) / "Packhall";
    if (name && *name)
        relative /= name;
    return ProvideOwnFolder(base, relative);
}

} // namespace

fs::path PathManager::GetPackhallDirectory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kProductFolder;
    return kept;
}

fs::path PathManager::ProvidePackhallDirectory()
{
    return ProvideMakerSubfolder(GetPackhallDirectory(), kProductFolder, true);
}

fs::path PathManager::ProvideWorkspacesDirecory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kWorkspacesFolder;
    return ProvideMakerSubfolder(kept, kWorkspacesFolder, false);
}

fs::path PathManager::GetMakerPreferencesDirectory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kPreferencesFolder;
    return kept;
}

fs::path PathManager::ProvideMakerPreferencesDirectory()
{
    return ProvideMakerSubfolder(GetMakerPreferencesDirectory(), kPreferencesFolder, false);
}

fs::path PathManager::ProvidePreferencesDirectory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kProductFolder / kPreferencesFolder;
    bool failed = false;
    if (EntryExists(kept, failed))
        return kept;
    fs::path product = ProvidePackhallDirectory();
    if (product.empty())
        return fs::path();
    fs::path result = product / kPreferencesFolder;
    if (!CreateFolderIfMissing(result))
        return fs::path();
    return EntryExists(result, failed) ? result : fs::path();
}

fs::path PathManager::providePackhallSubDirectory(const wchar_t* name)
{
    fs::path product = ProvidePackhallDirectory();
    if (product.empty())
        return fs::path();
    fs::path result = product / name;
    return CreateFolderIfMissing(result) ? result : fs::path();
}

fs::path PathManager::ProvideListsDirectory() { return providePackhallSubDirectory(L"Lists"); }

fs::path PathManager::ProvideUserConfigDirectory() { return ProvideOwnFolder(GetCurrUserConfigDirectory(), kMakerFolder); }

fs::path PathManager::ProvideUserStateDirectory()
{
    return ProvideOwnProductFolder(GetCurrUserStateDirectory(), nullptr);
}

fs::path PathManager::ProvideUserStateSubDirectory(const char* name)
{
    return ProvideOwnProductFolder(GetCurrUserStateDirectory(), name);
}

fs::path PathManager::ProvideUserNoticesDirectory() { return ProvideUserStateSubDirectory("News"); }
fs::path PathManager::ProvideUserNewsDirectory() { return ProvideUserStateSubDirectory("NewsList"); }

fs::path PathManager::ProvideUserDataSubDirectory(const char* name)
{
    return ProvideOwnProductFolder(GetCurrUserDirectory(), name);
}

fs::path PathManager::ProvideUserCacheSubDirectory(const char* name)
{
    return ProvideOwnProductFolder(GetCurrUserCacheDirectory(), name);
}

fs::path PathManager::ProvideAvailableDirectory() { return providePackhallSubDirectory(L"Available"); }
fs::path PathManager::ProvideSelectedDirectory() { return providePackhallSubDirectory(L"Selected"); }
fs::path PathManager::ProvidePreselectedDirectory() { return providePackhallSubDirectory(L"Preselected"); }
fs::path PathManager::ProvideDownloadsDirectory() { return providePackhallSubDirectory(L"Downloaded"); }
fs::path PathManager::ProvideCurrUserInstalledDirectory() { return providePackhallSubDirectory(L"Installed"); }
fs::path PathManager::ProvideUninstallDirectory() { return providePackhallSubDirectory(L"Uninstall"); }
fs::path PathManager::ProvideTempDirectory() { return providePackhallSubDirectory(L"Temp"); }
fs::path PathManager::ProvideNewsDirectory() { return providePackhallSubDirectory(L"News"); }
fs::path PathManager::ProvidePublishedDirectory() { return providePackhallSubDirectory(L"Published"); }

fs::path PathManager::InFolder(const fs::path& folder, const fs::path& name)
{
    return folder.empty() ? fs::path() : folder / name;
}

fs::path PathManager::GetCategoryListPath() { return FileIn(ProvideListsDirectory(), L"Categories.phdx"); }
fs::path PathManager::GetAreaListFilePath() { return FileIn(ProvideListsDirectory(), L"AreaList.phdx"); }

fs::path PathManager::ReadableListPath(const fs::path& list)
{
    struct stat st;
    if (list.empty() || ::lstat(list.c_str(), &st) == 0 || errno != ENOENT)
        return list;
    return GetPackhallDirectory() / list.filename();
}
fs::path PathManager::GetNewsListPath() { return FileIn(ProvideUserNewsDirectory(), L"News.phdx"); }

fs::path PathManager::GetContentDirectory() { return SystemPath("/var/lib/Kestrova Gallerine"); }

fs::path PathManager::GetAllUsersInstalledDirectory()
{
    return GetAllUsersDirectory() / kMakerFolder / kProductFolder / L"Installed";
}

fs::path PathManager::GetUserProfileXmlFilePath() { return FileIn(ProvidePackhallDirectory(), L"UserProfile.xml"); }
fs::path PathManager::GetProductsInfoCachingTimeFilePath()
{
    return FileIn(ProvidePackhallDirectory(), L"ProductInfoCachingTime.xml");
}
fs::path PathManager::GetProductsInfoCacheFilePath() { return FileIn(ProvidePackhallDirectory(), L"ProductInfoCache.xml"); }
fs::path PathManager::GetPreferencesXmlFilePath() { return FileIn(ProvidePreferencesDirectory(), L"Preferences.xml"); }

} // namespace Packhall
