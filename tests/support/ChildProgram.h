#pragma once
// Helpers for tests that start real child programs (tests/helpers).

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/types.h>

namespace PackhallTest {

// Copies a program into a folder under the given name, executable, and
// answers the new path. Fails the test on error.
boost::filesystem::path CopyProgram(const boost::filesystem::path& program,
                                    const boost::filesystem::path& folder,
                                    const std::string& name);

// Drives nothing: checks the condition until it holds or the limit passes.
// For waiting on other processes, which report through files.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// The reports of the test child in a folder, by process id, as their text.
std::map<pid_t, std::string> ReadChildReports(const boost::filesystem::path& folder);

// Waits until `expected` stand-in programs have reported into `folder`, then
// answers them as "program argument" lines ("program" alone when started
// without argument, the arguments joined by blanks) in name order and empties the folder for the next round.
// Process ids wrap (at 32768 on many machines), so their order is not the
// order in which the programs were started.
std::vector<std::string> TakeStartedPrograms(const boost::filesystem::path& folder, size_t expected);

// True while the process exists and has not ended (a zombie has ended).
bool IsProcessAlive(pid_t pid);

// Ends every running copy of the program (the file at that path) below the
// test process, whichever user it runs as, and waits until each is gone,
// with a deadline; a copy still running then fails the test. Every process
// below the test that runs the file counts, whichever copy it is: in a
// sanitized build also the leak checker's helper of a copy that is ending,
// whose end alone would leave that copy waiting for it for ever. A copy that
// is not below the test process (another test's, the user's) is left alone.
void EndEveryCopy(const boost::filesystem::path& program);
// The same for several programs at once: a copy that one of them starts
// while they are ended is ended too.
void EndEveryCopy(const std::vector<boost::filesystem::path>& programs);

// Ends every running copy of the sibling programs beside the test program.
// Stand-ins there are shared by the test programs, so a test that leaves one
// running would answer for the next test's own.
void EndSiblingStandIns();

// True while /proc lists the process at all (zombies included).
bool IsProcessListed(pid_t pid);

// The processes whose parent is `parent`: how a test finds what a child it
// started has started in turn, never by executable (another copy of the same
// program, of another test or of the user, is not the test's).
std::vector<pid_t> ChildrenOf(pid_t parent);

// For a test whose code starts or stops the system's own programs beside the
// running program, where tests running alongside start and stop their
// stand-ins too: runs the current test again in a link of this test program
// in a folder of its own, with a copy of `standIn` under each of `names`
// beside it. Answers true inside that run (the caller goes on with the test),
// false in the first run once the second has ended (the test fails when it
// failed or did not run).
bool RunInOwnFolder(const boost::filesystem::path& standIn, const std::vector<std::string>& names);

// What a child program wrote to its standard error, and how it ended.
struct SChildRun {
    int status = -1;    // exit status; -1 when it ended on a signal or did not end in time (then killed)
    std::string stderrText;
};

// Waits for the end of a child started with its output going to `output`,
// with a deadline (a child that outlives it is killed and the test fails),
// and answers how it ended and what it wrote.
SChildRun FinishRun(pid_t pid, const boost::filesystem::path& program, const boost::filesystem::path& output,
                    std::chrono::milliseconds limit);

// Runs a program with the current environment, its standard output and
// error going to a file, and waits for its end with a deadline.
SChildRun RunCapturingStderr(const boost::filesystem::path& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

// The lock of an item (by its code) held by a child process of the test,
// until Release or the end of the object: how a lock another process holds
// looks to the code under test. With `asOtherUser` the child holds it as
// kOtherUserId (OtherUser.h) where the test runs as root, as a member of the
// group does with a process that does not end.
class LockHeldByChild {
public:
    // With `wholeFile`, the child's lock covers the whole lock file (every
    // item), as a member's ordinary lock of the file does.
    explicit LockHeldByChild(const std::string& code, bool asOtherUser = false, bool wholeFile = false);
    ~LockHeldByChild() { Release(); }
    LockHeldByChild(const LockHeldByChild&) = delete;
    LockHeldByChild& operator=(const LockHeldByChild&) = delete;

    // True once the child holds the lock.
    bool Held() const { return m_held; }
    // The child's process id.
    pid_t Pid() const { return m_pid; }
    // The child lets the lock go and ends; answers once it has ended.
    void Release();

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace PackhallTest
