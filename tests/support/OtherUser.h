#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <sys/types.h>

namespace PackhallTest {

// The user id that plays another member of the product's group.
inline constexpr uid_t kOtherUserId = 23456;

// Runs `action` in a child process acting as another user: as root the
// child switches to kOtherUserId (no account needed); otherwise it runs as
// the test's own user, which can plant the same entries in the test's own
// folders. True when the child ran the action and it answered true.
bool AsOtherUser(const std::function<bool()>& action);

// Makes `folder` a folder every user may write into and its parents
// enterable, as the shared product and content folders are for the
// product's group (no sticky bit).
void ShareFolder(const boost::filesystem::path& folder);

// What another member of the group plants at a name of a shared folder.
enum class EPlant {
    Link,     // a symbolic link to `target`
    HardLink, // a second name of `target`
    Fifo,     // a named pipe
    Folder,   // a folder holding a file ("inside")
    Huge,     // a file of 1 GiB (no blocks)
    Foreign,  // an empty file
};

// Plants `what` at `at` (in the calling process, so as the user it runs
// as). True when it was made.
bool Plant(EPlant what, const boost::filesystem::path& at, const boost::filesystem::path& target);

} // namespace PackhallTest
