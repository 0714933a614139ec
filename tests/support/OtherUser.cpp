#include "support/OtherUser.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace PackhallTest {

bool AsOtherUser(const std::function<bool()>& action)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUserId, kOtherUserId, kOtherUserId) != 0
                || ::setresuid(kOtherUserId, kOtherUserId, kOtherUserId) != 0))
            ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ShareFolder(const fs::path& folder)
{
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0777)) << folder;
    for (fs::path up = folder.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        struct stat st;
        if (::stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
            ::chmod(up.c_str(), st.st_mode | 0011);
    }
}

} // namespace PackhallTest
