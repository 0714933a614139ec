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
    // The maker's shared preferences, base/"Norvane"/"Preferences" (the
    // installation id "UV.plist", which every user's programs renew), made
    // as the Workspaces folder is; the Get form creates nothing.
    static path ProvideMakerPreferencesDirectory();
    static path GetMakerPreferencesDirectory();
    static path ProvidePreferencesDirectory();
    static path providePackhallSubDirectory(const wchar_t* name);
    static path ProvideAvailableDirectory();
    static path ProvideSelectedDirectory();
    static path ProvidePreselectedDirectory();
    static path ProvideDownloadsDirectory();
    static path ProvideCurrUserInstalledDirectory();
    static path ProvideUninstallDirectory();
    static path ProvideTempDirectory();
    // The shared "News" folder of earlier versions, where any member of the
    // group could write the news every user was shown. No program reads or
    // writes it any more: news are each user's own (GetNewsListPath).
    static path ProvideNewsDirectory();
    static path ProvidePublishedDirectory();

    // The product folder's path; nothing is created or checked.
    static path GetPackhallDirectory();

    // The shared folder of the catalogue lists that every user's update
    // checker renews: product/"Lists", made when missing. The lists do not
    // lie in the product folder itself, which is sticky: there only the
    // user who wrote a file first could replace it.
    static path ProvideListsDirectory();

    // What is one user's own lives in that user's own folders, closed to
    // other users, never in the shared folders: the user's configuration,
    // $XDG_CONFIG_HOME/Norvane (by default ~/.config/Norvane: the profile
    // "UserProfile.plist"); the user's state of the
    // product, $XDG_STATE_HOME/Norvane/Packhall (by default
    // ~/.local/state/Norvane/Packhall): the status file "error", the log
    // "error.log", a sign-in in progress "P", the notices to the user
    // ("News") and the user's program locks ("Locks"). Made when missing,
    // level by level, with mode 0700, and closed to the others when found
    // open; empty when the folder is unknown or is not a folder of the
    // user's own.
    static path ProvideUserConfigDirectory();
    static path ProvideUserStateDirectory();
    static path ProvideUserStateSubDirectory(const char* name);
    // The user's notices from the user's own downloader and installer to the
    // user's menu-bar agent: the state folder's "News".
    static path ProvideUserNoticesDirectory();
    // The news of the user's own update check, which the user's menu-bar
    // agent shows: the state folder's "NewsList".
    static path ProvideUserNewsDirectory();
    // The same below the user's data folder, $XDG_DATA_HOME/Norvane/Packhall
    // (the package records, the unpacked product installers; a null name
    // answers that folder itself), and below the
    // user's cache folder, $XDG_CACHE_HOME/Norvane/Packhall (the browser
    // profile, "Browser").
    static path ProvideUserDataSubDirectory(const char* name);
    static path ProvideUserCacheSubDirectory(const char* name);

    // A name inside a folder that an operation above answered; empty when
    // that folder is empty (could not be had), never a relative path.
    static path InFolder(const path& folder, const path& name);

    // Files; their folder is provided, the file itself is neither created nor
    // checked.
    static path GetCategoryListPath();
    static path GetAreaListFilePath();
    // The news document of the user's own update check, in the user's own
    // news folder (ProvideUserNewsDirectory).
    static path GetNewsListPath();
    // The list to read for one of the two list paths above: the list itself,
    // or, while the lists folder holds none yet, where an earlier version
    // kept it (in the product folder itself). Empty for an empty path.
    static path ReadableListPath(const path& list);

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
