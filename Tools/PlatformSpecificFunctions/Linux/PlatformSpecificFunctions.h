#pragma once

// Platform queries that the rest of the product starts from: the folder of
// the running program, the all-users and per-user data folders, and the small
// system facts that the server client and the preferences send or derive
// values from.

#include <boost/filesystem/path.hpp>

#include <string>

class CJXString;

namespace Packhall {

// Name of the environment variable whose value is put in front of every
// system-wide path (an empty or missing value means the real root). Child
// programs inherit it, so every program of one installation agrees.
inline constexpr const char* kSystemRootVariable = "PACKHALL_SYSTEM_ROOT";

// The environment variable's value; empty when it is not set.
std::string EnvironmentValue(const char* name);

// The system root followed by the given absolute path ("/var/lib" becomes
// "$PACKHALL_SYSTEM_ROOT/var/lib"); the path itself without a system root.
boost::filesystem::path SystemPath(const boost::filesystem::path& absolutePath);

// The folder that holds the running program; the sibling programs sit beside
// it. Computed from /proc/self/exe on the first call and kept.
boost::filesystem::path GetApplicationDirectory();

// The all-users data folder: "/var/lib" below the system root. Nothing is
// created or checked. Kept after the first call.
boost::filesystem::path GetAllUsersDirectory();

// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share. Kept after the
// first call.
boost::filesystem::path GetCurrUserDirectory();

// The per-user configuration folder: $XDG_CONFIG_HOME, or ~/.config. Read on
// every call.
boost::filesystem::path GetCurrUserConfigDirectory();

// The per-user state and cache folders: $XDG_STATE_HOME, or ~/.local/state;
// $XDG_CACHE_HOME, or ~/.cache. Read on every call.
boost::filesystem::path GetCurrUserStateDirectory();
boost::filesystem::path GetCurrUserCacheDirectory();

// The kernel's version as "%d.%d.%d" of its first three numbers.
CJXString GetOsVersionString();

// The name of the running program as the system reports it (the file name it
// was started by); worked out on the first call.
CJXString GetApplicationName();

// The standard-time offset of the local time zone from UTC in hours; it does
// not change when daylight-saving time begins or ends.
float GetTimeZoneBasicOffset();

// The user's first preferred language (such as "en" or "de") from LANGUAGE,
// LC_ALL, LC_MESSAGES or LANG; empty for the C/POSIX locale or when none is
// set.
CJXString GetCurrentSystemLocaldeIsoId();

// The name of the volume that holds the path: the mount point of its file
// system ("/" for the root file system, for example "/media/user/Data" for a
// mounted drive); a path that does not exist yet counts as being on the
// volume of its nearest existing folder. Empty for a relative path.
CJXString GetDriveNameForPath(boost::filesystem::path p);

// Moves (copies) one file and gives the target the current modification
// time. Without `overwrite` an existing target makes the call fail; with it
// the target is removed first. A move between file systems is carried out as
// copy and remove. False when the source is missing, the target cannot be
// removed or the move (copy) fails; a failed call leaves every file's time
// alone. Both sides are reached through their folders' descriptors: an entry
// is moved as it is, a copy reads only a plain file (never through a link,
// never from a FIFO), and what stands at the target's name is replaced,
// never written through.
bool phMoveFile(const boost::filesystem::path& source, const boost::filesystem::path& target, bool overwrite);
bool phCopyFile(const boost::filesystem::path& source, const boost::filesystem::path& target, bool overwrite);

// Searches the folder tree depth-first for an entry named `name` (folders
// are searched, not matched; linked folders are not entered). True with the
// entry's path in `outPath` at the first hit.
bool find_file(const boost::filesystem::path& folder, const boost::filesystem::path& name,
               boost::filesystem::path& outPath);

} // namespace Packhall
