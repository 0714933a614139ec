#pragma once

// Every folder and file name that the programs of the product share, and the
// paths of the sibling programs. Folders are created the first time somebody
// asks for them, so no program depends on another having run first.
//
// The product folder, the Workspaces folder and the preferences folder are
// computed once per process (from the all-users folder of the first call);
// the existence test and any creation run on every call.
//
// Failures, all answered the same way: when the all-users folder does not
// exist, the file system refuses to create a folder, or a status query fails
// for another reason than absence, the folder and file operations answer an
// empty path (the refusal is logged once per process). They never throw, so
// a caller only tests for the empty path, and never joins a name to it.

#include <boost/filesystem/path.hpp>

namespace Packhall {

class PathManager {
public:
    typedef boost::filesystem::path path;

    // Folders, created when missing.
    static path ProvidePackhallDirectory();
    static path ProvideWorkspacesDirecory();
    static path ProvidePreferencesDirectory();
    static path providePackhallSubDirectory(const wchar_t* name);
    static path ProvideAvailableDirectory();
    static path ProvideSelectedDirectory();
    static path ProvidePreselectedDirectory();
    static path ProvideDownloadsDirectory();
    static path ProvideCurrUserInstalledDirectory();
    static path ProvideUninstallDirectory();
    static path ProvideTempDirectory();
    static path ProvideNewsDirectory();
    static path ProvidePublishedDirectory();

    // The product folder's path; nothing is created or checked.
    static path GetPackhallDirectory();

    // A name inside a folder that an operation above answered; empty when
    // that folder is empty (could not be had), never a relative path.
    static path InFolder(const path& folder, const path& name);

    // Files; their folder is provided, the file itself is neither created nor
    // checked.
    static path GetCategoryListPath();
    static path GetAreaListFilePath();
    static path GetNewsListPath();

    // The suite's shared content folder, where installed solutions are
    // placed: "/var/lib/Kestrova Gallerine" below the system root. Nothing
    // is created or checked.
    static path GetContentDirectory();

    // Sibling programs, beside the running program; nothing is created or
    // checked; empty when the program's own folder is unknown.
    static path GetUpdateChecketModulePath();
    static path GetInstallerModulePath();
    static path GetDownloaderModulePath();
    static path GetBalloonModulePath();
    static path GetUpoaderModulePath();
    static path GetPreferencesModulePath();
    static path GetUserInterfaceModulePath();
    // The same paths in the form used in "phlaunch://" action addresses.
    static path GetUpdateCheckerModulePHUrl();
    static path GetInstallerModulePHUrl();
    static path GetDownloaderModulePHUrl();
    static path GetBalloonModulePHUrl();
    static path GetPreferencesModulePHUrl();
    static path GetUserInterfaceModulePHUrl();

    // Not used by the programs of the product; kept for completeness.
    static path GetAllUsersInstalledDirectory();
    static path GetUserProfileXmlFilePath();
    static path GetProductsInfoCachingTimeFilePath();
    static path GetProductsInfoCacheFilePath();
    static path GetPreferencesXmlFilePath();
};

} // namespace Packhall
