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
    return !folder.empty();
}

fs::path GetContentFolder()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    return preferences ? StringToPath(preferences->GetGallerinePath()) : fs::path();
}

} // namespace Packhall
