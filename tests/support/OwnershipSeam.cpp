// The ownership seam of the test build: where two sessions of one system run
// under one user id, the environment names the user a process acts for
// (PACKHALL_TEST_USER_ID) and a file that gives files their owners by name
// (PACKHALL_TEST_OWNERS: lines "<uid> <name prefix>"; a file whose name,
// without leading "~" and ".", begins with the prefix belongs to that uid;
// the longest prefix wins; files of no prefix keep their real owner, the
// caller's own user id standing for the acting user). Both are honoured only
// below a system root (PACKHALL_SYSTEM_ROOT).
//
// Compiled into the test programs and into the test build of the programs
// (tests/seamed), never into the programs that are installed: it installs
// itself when the program starts.

#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// A value of the seam; empty outside a system root.
std::string SeamValue(const char* name)
{
    const char* root = std::getenv("PACKHALL_SYSTEM_ROOT");
    const char* value = std::getenv(name);
    if (!root || !*root || !value)
        return std::string();
    return value;
}

std::optional<uid_t> SeamUserId(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return std::nullopt;
    return static_cast<uid_t>(std::stoul(text));
}

std::optional<uid_t> SeamActingUser()
{
    return SeamUserId(SeamValue("PACKHALL_TEST_USER_ID"));
}

std::optional<uid_t> SeamOwnerOfName(const std::string& name)
{
    const std::string owners = SeamValue("PACKHALL_TEST_OWNERS");
    if (owners.empty())
        return std::nullopt;
    const std::string bare = name.substr(std::min(name.find_first_not_of("~."), name.size()));
    std::ifstream file(owners);
    std::string line;
    std::optional<uid_t> owner;
    std::size_t longest = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string uid, prefix;
        if (!(fields >> uid >> prefix))
            continue;
        const std::optional<uid_t> id = SeamUserId(uid);
        if (id && prefix.size() > longest && bare.compare(0, prefix.size(), prefix) == 0) {
            owner = id;
            longest = prefix.size();
        }
    }
    return owner;
}

const Packhall::Linux::SOwnershipSeam kOwnershipSeam{SeamActingUser, SeamOwnerOfName};

[[maybe_unused]] const bool kOwnershipSeamInstalled = [] {
    Packhall::Linux::SetOwnershipSeam(&kOwnershipSeam);
    return true;
}();

} // namespace
