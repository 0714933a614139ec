#include "Model/PathManager.h"

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const wchar_t kMakerFolder[] = L"Norvane";
const wchar_t kProductFolder[] = L"Kestrova Packhall";
const wchar_t kWorkspacesFolder[] = L"Workspaces";
const wchar_t kPreferencesFolder[] = L"Preferences";

// Creates one folder unless an entry of that name exists. Another program
// creating it at the same moment is not an error.
void CreateFolderIfMissing(const fs::path& folder)
{
    if (!fs::exists(folder))
        fs::create_directory(folder);
}

// base/"Norvane"/leaf, created level by level; empty when the all-users folder
// is missing or the folder still does not exist afterwards.
fs::path ProvideMakerSubfolder(const fs::path& kept, const wchar_t* leaf)
{
    if (fs::exists(kept))
        return kept;
    fs::path base = GetAllUsersDirectory();
    if (base.empty() || !fs::exists(base))
        return fs::path();
    fs::path result = base / kMakerFolder;
    CreateFolderIfMissing(result);
    result /= leaf;
    CreateFolderIfMissing(result);
    return fs::exists(result) ? result : fs::path();
}

fs::path FileIn(const fs::path& folder, const wchar_t* name)
{
    return folder.empty() ? fs::path() : folder / name;
}

} // namespace

fs::path PathManager::ProvidePackhallDirectory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kProductFolder;
    return ProvideMakerSubfolder(kept, kProductFolder);
}

fs::path PathManager::ProvideWorkspacesDirecory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kWorkspacesFolder;
    return ProvideMakerSubfolder(kept, kWorkspacesFolder);
}

fs::path PathManager::ProvidePreferencesDirectory()
{
    static const fs::path kept = GetAllUsersDirectory() / kMakerFolder / kProductFolder / kPreferencesFolder;
    if (fs::exists(kept))
        return kept;
    fs::path product = ProvidePackhallDirectory();
    if (product.empty())
        return fs::path();
    fs::path result = product / kPreferencesFolder;
    CreateFolderIfMissing(result);
    return fs::exists(result) ? result : fs::path();
}

fs::path PathManager::providePackhallSubDirectory(const wchar_t* name)
{
    fs::path product = ProvidePackhallDirectory();
    if (product.empty())
        return fs::path();
    fs::path result = product / name;
    CreateFolderIfMissing(result);
    return result;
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

fs::path PathManager::GetCategoryListPath() { return FileIn(ProvidePackhallDirectory(), L"Categories.phdx"); }
fs::path PathManager::GetAreaListFilePath() { return FileIn(ProvidePackhallDirectory(), L"AreaList.phdx"); }
fs::path PathManager::GetNewsListPath() { return FileIn(ProvideNewsDirectory(), L"News.phdx"); }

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
