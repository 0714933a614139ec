#pragma once
// The net under every test: the test process adopts whatever its programs
// leave behind when they end (it is a child subreaper), and at the end of
// every test whatever still runs below it fails that test, named, and is
// ended. No program a test started outlives the test and holds the test
// program's output open.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PackhallTest {

// A process as /proc lists it.
struct SProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?'; // R, S, D, T, Z, ... as in /proc/PID/stat
};

// Every process /proc lists (a process that ends meanwhile may be missing).
std::vector<SProcessEntry> ListProcesses();

// The processes below `root` (its children, theirs, ...) that have not
// ended: a zombie has ended.
std::vector<pid_t> LiveDescendants(pid_t root);

// A process below the calling process and the program file it runs.
struct SRunningCopy {
    pid_t pid = 0;
    boost::filesystem::path program;
};

// The processes below the calling process, whichever user they run as, that
// run one of the program files (the files at those paths, by device and
// inode), each with the path of the file it runs.
std::vector<SRunningCopy> RunningCopies(const std::vector<boost::filesystem::path>& programs);

// Sends `signal` to a process that the caller knows by its number only (found
// in /proc, read from a report), and only while that process is provably the
// caller's own: below the calling process (a child, theirs, an orphan it
// adopted) and, with a `program`, running that file. The number is first
// held by a process descriptor (pidfd), the process is then checked through
// /proc, and the signal goes through the descriptor: a process that ended
// and whose number went to another process meanwhile is not signalled, nor
// is an ended one (a zombie). True when the signal was sent.
// A child of the caller that it has not waited for may be signalled by its
// number: the number cannot go to another process before the wait.
bool SignalDescendant(pid_t pid, int signal, const boost::filesystem::path& program = {});

// "pid N (parent P, state S): command line" of a process, for messages;
// empty when there is no such process (any more).
std::string DescribeProcess(pid_t pid);

// How long a test's programs may take to end by themselves after the test:
// PACKHALL_TEST_LEFTOVER_GRACE_MS milliseconds, 20 s when unset.
std::chrono::milliseconds LeftoverGrace();

// Waits up to `grace` for every process below the calling process to end.
// Those that are still running then are described, ended (every process
// below the caller is killed until none is left, programs they start
// meanwhile too) and answered. Ended children of the caller are reaped.
std::vector<std::string> EndLeftoverPrograms(std::chrono::milliseconds grace);

// The failure text for programs EndLeftoverPrograms answered: what was left,
// after `when`, and what to fix.
std::string LeftoverMessage(const std::vector<std::string>& left, const std::string& when);

// Called once by the test entry point before the tests run: makes the test
// process adopt the orphans of its descendants, and checks at the end of
// every test that nothing the test started still runs.
void WatchForLeftoverPrograms();

} // namespace PackhallTest
