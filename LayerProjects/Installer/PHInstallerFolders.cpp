/*
 * Maps each installer folder kind to the directory PathManager provides, and turns that path, or
 * the content folder named in the preferences, into an open CJXSharedFolder. GetInstallerFolder
 * and GetContentFolder give paths. The Open functions build on them and hand back an unopened
 * folder whenever the path is empty, so callers test IsOpen rather than the path.
 */
#include "LayerProjects/Installer/PHInstallerFolders.h"

#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Packhall {

bool GetInstallerFolder(EInstallerFolder_t which, fs::path& folder)
{
    switch (which) {
    case EInstallerFolder_t::Downloaded: folder = PathManager::ProvideDownloadsDirectory(); break;
    case EInstallerFolder_t::Installed: folder = PathManager::ProvideCurrUserInstalledDirectory(); break;
    case EInstallerFolder_t::Uninstall: folder = PathManager::ProvideUninstallDirectory(); break;
    case EInstallerFolder_t::Selected: folder = PathManager::ProvideSelectedDirectory(); break;
    case EInstallerFolder_t::Preselected: folder = PathManager::ProvidePreselectedDirectory(); break;
    case EInstallerFolder_t::Available: folder = PathManager::ProvideAvailableDirectory(); break;
    case EInstallerFolder_t::Temp: folder = PathManager::ProvideTempDirectory(); break;
    }
    // An empty path from PathManager answers false. A value outside the switch leaves the caller's
    // path as it was, so a non-empty path passed in still answers true.
    return !folder.empty();
}

CJXSharedFolder OpenInstallerFolder(EInstallerFolder_t which)
{
    fs::path folder;
    return GetInstallerFolder(which, folder) ? CJXSharedFolder::Open(folder) : CJXSharedFolder();
}

fs::path GetContentFolder()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    // Without a preferences manager the content folder is the empty path, which OpenContentFolder
    // turns into an unopened folder.
    return preferences ? StringToPath(preferences->GetGallerinePath()) : fs::path();
}

CJXSharedFolder OpenContentFolder()
{
    const fs::path content = GetContentFolder();
    return content.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(content);
}

CJXSharedFolder OpenAreaFolder(const CJXSharedFolder& content, const std::string& area)
{
    // For the empty area the content folder's path is opened anew rather than asking the open
    // folder for a child entry.
    return area.empty() ? CJXSharedFolder::Open(content.Path()) : content.Folder(area);
}

} // namespace Packhall
