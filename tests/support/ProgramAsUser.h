#pragma once
// Child programs run as another user. The tests run as root; a case that
// needs a second user (one outside or inside the product's group) starts the
// program in a child that switches its group list, group and user ids before
// it starts the program: no account of the machine is needed.

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PackhallTest {

struct SOtherUser {
    uid_t uid = 12345;
    gid_t gid = 12345;
    std::vector<gid_t> groups; // the supplementary groups; none by default
};

// Starts the program as that user with the current environment (each
// "NAME=value" of `environment` in place of that variable), its standard
// output and error appended to `output` (opened before the switch, so the
// user need not be able to write it). The process id, or -1 with a test
// failure when it could not be started.
pid_t StartAsUser(const SOtherUser& user, const boost::filesystem::path& program,
                  const std::vector<std::string>& args, const boost::filesystem::path& output,
                  const std::vector<std::string>& environment = {});

// Runs the program as that user and waits for its end with a deadline (a
// program that outlives it is killed and the test fails).
SChildRun RunAsUser(const SOtherUser& user, const boost::filesystem::path& program,
                    const std::vector<std::string>& args, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs `work` in a forked child of the test process as that user and
// answers the text it returned (a test failure when the child did not end in
// time or could not switch). Only for a test process that runs no other
// thread: the child of a threaded process may call little but exec.
std::string RunAsUserInChild(const SOtherUser& user, const std::function<std::string()>& work,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Hands the per-user folders of the temporary root (home, the XDG folders,
// the runtime folder) to the user and lets every user through the temporary
// folder itself, so that a program run as that user finds its own folders.
// The system root stays root's.
void HandPerUserFoldersTo(const TempRoot& root, const SOtherUser& user);

} // namespace PackhallTest
