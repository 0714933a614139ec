#pragma once
// The folders that every user of the machine shares (the product folder and
// the content folder, below the all-users folder) as the install makes them:
// owned by root, setgid to the group of the product's users, writable by that
// group. A user outside the group, or a machine where the install did not
// make them, cannot work with them; this says why, in words for the user.

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace Packhall::Linux {

// The group the install gave the shared folders: the group of the product
// folder when that folder belongs to root and is setgid. None otherwise (not
// installed, or made by a program of one user).
std::optional<gid_t> GetProductGroup();

// A group's name, or its number when it has no name.
std::string GroupName(gid_t group);
// A user's name, or the user id when it has no name.
std::string UserName(uid_t user);

// Why the running user cannot make or write the shared folder `folder` (a
// folder below the all-users folder), with what to do about it; empty when
// the nearest existing folder on its way can be written.
std::string DescribeUnwritableSharedFolder(const boost::filesystem::path& folder);

} // namespace Packhall::Linux
