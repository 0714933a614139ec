/*
 * Explains to the running user why a shared folder below the all-users folder cannot be written,
 * and what to do about it. GetProductGroup takes a root-owned, setgid product folder as the mark
 * of an install and answers its group. DescribeUnwritableSharedFolder walks up to the nearest
 * existing entry and tests it with the effective ids. When that test fails, it appends Advice,
 * which picks a remedy by whether that group exists and whether the user belongs to it.
 */
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall::Linux {

namespace {

bool Exists(const fs::path& path)
{
    struct stat st {};
    // lstat, so a dangling link at the name counts as existing and is not followed.
    return ::lstat(path.c_str(), &st) == 0;
}

bool HasGroup(gid_t group)
{
    // The effective group need not appear in the supplementary list, so it is checked first.
    if (::getegid() == group)
        return true;
    // The second call may return fewer groups than the first counted, so only the first `got` are
    // searched; a -1 from either call leaves the search empty.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), group) != groups.begin() + std::max(got, 0);
}

// What the user can do: join the product's group, or have the install make
// the shared folders.
std::string Advice()
{
    const std::optional<gid_t> group = GetProductGroup();
    if (!group)
        return "The install of Kestrova Packhall for every user makes them: ask the administrator to install it "
               "(scripts/install-system).";
    const std::string name = GroupName(*group);
    // A member whose folders are still unwritable gets the set-up-again advice instead.
    if (!HasGroup(*group))
        return "Ask the administrator to add you to the group \"" + name + "\" of Kestrova Packhall (usermod -a -G " +
               name + " " + UserName(::geteuid()) + "), then log out and in again.";
    return "You are in their group \"" + name + "\": ask the administrator to set them up again "
           "(scripts/install-system).";
}

} // namespace

std::optional<gid_t> GetProductGroup()
{
    struct stat st {};
    const fs::path product = PathManager::GetPackhallDirectory();
    // A folder owned by any user but root, or without setgid, gives none: for example, one a
    // single user's program made.
    if (::stat(product.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || !(st.st_mode & S_ISGID))
        return std::nullopt;
    return st.st_gid;
}

std::string GroupName(gid_t group)
{
    const ::group* entry = ::getgrgid(group);
    return entry && entry->gr_name ? entry->gr_name : std::to_string(group);
}

std::string UserName(uid_t user)
{
    const passwd* entry = ::getpwuid(user);
    return entry && entry->pw_name ? entry->pw_name : std::to_string(user);
}

std::string DescribeUnwritableSharedFolder(const fs::path& folder)
{
    const fs::path base = GetAllUsersDirectory();
    const std::string start = "Kestrova Packhall cannot use the folders it shares with the other users of this "
                              "computer: ";
    if (!Exists(base))
        return start + "the folder " + base.string() + " does not exist. " + Advice();
    // The nearest folder on the way that exists: what is below it is made
    // there.
    fs::path existing = folder;
    // The walk stops at base, so nothing above the all-users folder is examined; with only base
    // existing, base/A/B steps to base/A, then base.
    while (!Exists(existing) && existing.has_parent_path() && existing != base)
        existing = existing.parent_path();
    struct stat st {};
    // Making entries inside needs both write and search access; AT_EACCESS checks them with the
    // effective ids, and a non-folder there is unusable.
    const bool usable = ::stat(existing.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                        ::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (usable)
        return std::string();
    return start + "you (user " + UserName(::geteuid()) + ") cannot write in " + existing.string() + ". " + Advice();
}

} // namespace Packhall::Linux
