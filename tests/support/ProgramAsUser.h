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

// A member of the group who holds the whole of a lock file: the lock holder
// program (tests/helpers/LockHolder.cpp, at `program`) run as `member`,
// holding a write lock of all of `file` from the constructor until Release
// or the end of the object. The constructor waits while another process
// holds a part of the file (a minute at most), then answers once the lock
// is held. The lock is a POSIX record lock of the process
// (fcntl F_SETLK) or a lock of its open file description (F_OFD_SETLK),
// which the system does not name a process for.
class WholeFileLockedByMember {
public:
    enum class EKind { Record, OpenFileDescription };

    WholeFileLockedByMember(const boost::filesystem::path& program, const SOtherUser& member,
                            const boost::filesystem::path& file, EKind kind);
    ~WholeFileLockedByMember() { Release(); }
    WholeFileLockedByMember(const WholeFileLockedByMember&) = delete;
    WholeFileLockedByMember& operator=(const WholeFileLockedByMember&) = delete;

    // True once the member's process holds the lock (a test failure when it
    // did not take it).
    bool Held() const { return m_held; }
    // The member's process.
    pid_t Pid() const { return m_pid; }
    // The member lets go: the process is told to end and answers once it
    // has ended (killed, and a test failure, when it does not in time).
    void Release();

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    bool m_held = false;
};

} // namespace PackhallTest
