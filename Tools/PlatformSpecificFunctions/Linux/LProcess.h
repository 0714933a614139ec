#pragma once
// Linux building blocks of program control: file identities, the process list
// under /proc, starting programs without a shell, the single-instance lock
// and the autostart entry of the desktop session.

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Packhall::Linux {

// A file as the file system knows it: device and inode.
struct SFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const SFileIdentity&) const = default;
};

// Identity of the file a path names (links followed); none when it cannot be
// examined.
std::optional<SFileIdentity> GetFileIdentity(const boost::filesystem::path& file);

// Identity of the executable a process runs; none for processes of other
// users, ended processes and processes whose executable cannot be read.
std::optional<SFileIdentity> GetProcessExecutableIdentity(pid_t pid);

// Processes of the calling user that run the given executable, in ascending
// process id order; `skip` is left out (0 leaves nothing out).
std::vector<pid_t> FindProcessesRunning(const SFileIdentity& executable, pid_t skip = 0);

// Path of the running executable; empty when /proc cannot tell it.
boost::filesystem::path GetOwnExecutablePath();

// Starts a program directly (no shell) with exactly the given arguments after
// its own name, in a new session, with only standard input, output and error
// inherited; with an `output` descriptor, its standard output goes there and
// its standard input and error to /dev/null. A child that is not to be waited
// for is reaped in the background so that it never stays a zombie. Answers
// the process id, or -1 when the program could not be started (missing, not
// executable, ...).
pid_t SpawnProgram(const boost::filesystem::path& program,
                   const std::vector<std::string>& arguments,
                   bool reapInBackground, int output = -1);

// Waits for a child started with reapInBackground false; true when it ended.
// When asked, `exitStatus` receives the child's exit status, or -1 when it
// was ended by a signal.
bool WaitForChild(pid_t pid, int* exitStatus = nullptr);

// The program of that name in the folders of PATH; empty when there is
// none.
boost::filesystem::path FindProgramInPath(const std::string& name);

// Waits at most `limit` for a child started with reapInBackground false.
// True when it ended within that time, with `exitStatus` as WaitForChild
// gives it; false while it still runs, and it is then reaped in the
// background when it ends.
bool WaitForChildWithin(pid_t pid, std::chrono::milliseconds limit, int* exitStatus = nullptr);

// True while the process exists and has not yet ended (a zombie has ended).
bool IsProcessAlive(pid_t pid);

// Forcibly ends a process and waits a bounded time for it to be gone; true
// when the signal was delivered.
bool KillProcess(pid_t pid);

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is a folder of
// the user, else a folder of the user's own in /tmp closed to others; empty
// when neither is available.
boost::filesystem::path GetPrivateRuntimeDirectory();

// The name that the single-instance files of an executable file share (its
// lock, the socket of its running copy); empty when the file cannot be
// examined.
std::string GetSingleInstanceName(const boost::filesystem::path& executable);

// Single instance: tries to take, without blocking, the per-user lock that
// belongs to the given executable. The lock is kept until the process ends.
enum class ELockResult_t { Acquired, HeldByAnother, Unavailable };
ELockResult_t TakeSingleInstanceLock(const boost::filesystem::path& executable);
// The same lock for a program that gives it up before it ends: the open file
// descriptor that holds it (closing it releases the lock), or -1 with the
// reason in `result`.
int TakeSingleInstanceLockDescriptor(const boost::filesystem::path& executable, ELockResult_t& result);

// Desktop-entry Exec values (freedesktop Desktop Entry rules): a program path
// and its arguments, each quoted, and the reverse.
std::string MakeDesktopExecValue(const std::vector<std::string>& command);
std::optional<std::vector<std::string>> ParseDesktopExecValue(const std::string& value);
// The command of the Exec key of a desktop entry file's main group; empty
// when the file cannot be read as a key file or has no such key.
std::optional<std::vector<std::string>> ReadDesktopEntryCommand(const boost::filesystem::path& entry);

// Folder of the session's autostart entries ($XDG_CONFIG_HOME/autostart).
boost::filesystem::path GetAutostartDirectory();

} // namespace Packhall::Linux
