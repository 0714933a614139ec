#pragma once
// The net under every test: the test process adopts whatever its programs
// leave behind when they end (it is a child subreaper), and at the end of
// every test whatever still runs below it fails that test, named, and is
// ended. No program a test started outlives the test and holds the test
// program's output open.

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
