// Sibling-program paths. The programs of the product sit flat in one folder,
// so a sibling is that folder followed by the program's name.

#include "Model/PathManager.h"

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// An application folder that cannot be found gives an empty path, not a bare name that would
// resolve against the working directory. An empty result therefore means the program cannot be
// located.
fs::path Sibling(const wchar_t* name)
{
    fs::path folder = GetApplicationDirectory();
    return folder.empty() ? fs::path() : folder / name;
}

} // namespace

// Each program path is the application folder joined with a fixed file name. Nothing here checks
// that the file exists.
fs::path PathManager::GetUpdateChecketModulePath() { return Sibling(L"KVPHupd"); }
fs::path PathManager::GetInstallerModulePath() { return Sibling(L"KVPHinst"); }
fs::path PathManager::GetDownloaderModulePath() { return Sibling(L"KVPHdwnld"); }
fs::path PathManager::GetBalloonModulePath() { return Sibling(L"KVPHbln"); }
fs::path PathManager::GetUpoaderModulePath() { return Sibling(L"KVPHupld"); }
fs::path PathManager::GetPreferencesModulePath() { return Sibling(L"KVPHprefs"); }
fs::path PathManager::GetUserInterfaceModulePath() { return Sibling(L"KVPHwnd"); }

// On this platform each PHUrl function returns exactly the file path of the matching module
// function.
fs::path PathManager::GetUpdateCheckerModulePHUrl() { return GetUpdateChecketModulePath(); }
fs::path PathManager::GetInstallerModulePHUrl() { return GetInstallerModulePath(); }
fs::path PathManager::GetDownloaderModulePHUrl() { return GetDownloaderModulePath(); }
fs::path PathManager::GetBalloonModulePHUrl() { return GetBalloonModulePath(); }
fs::path PathManager::GetPreferencesModulePHUrl() { return GetPreferencesModulePath(); }
fs::path PathManager::GetUserInterfaceModulePHUrl() { return GetUserInterfaceModulePath(); }

} // namespace Packhall
