#pragma once

// What every benchmark program shares: a clock, best-of-N timing, the peak
// memory of a child process, and the report lines that scripts/bench
// gathers into one table.
//
// A report line is "BENCH", then tab-separated: what is measured, our
// figure, the anchor's name and figure, the ratio and the goal, and "ok" or
// "MISSED". Programs print whatever else they like; only these lines count.

#include "support/TempRoot.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace PackhallBench {

// Set up first in main(): a UTF-8 locale (as the programs have) and a private
// home, XDG folders and system root, so that nothing touches the real ones.
class Environment {
public:
    Environment();

private:
    bool m_locale;  // set before the root is made
    PackhallTest::TempRoot m_root;
};

// Seconds since an arbitrary start.
double Now();

// The whole of main() for a program that measures catalogues of several
// sizes: "--items N" measures that size alone, no arguments each of `sizes`
// in turn. The exit status: 0, 1 when a size could not be measured, 2 for a
// bad argument.
int MeasureSizes(int argc, char** argv, const std::vector<int>& sizes, const std::function<bool(int)>& measure);

// The shortest of `runs` timings of `work`, in seconds.
double BestOf(int runs, const std::function<void()>& work);

// Starts a program (no shell) without waiting for it; its process id, or -1
// when it could not be started.
pid_t StartProgram(const std::vector<std::string>& arguments);

// Runs a program (no shell) and waits for it. Answers false when it could
// not be started or did not exit with 0; `seconds` is its wall time and
// `peakKiB` its largest resident size.
bool RunProgram(const std::vector<std::string>& arguments, double& seconds, long& peakKiB);

// This benchmark program's own path, for running a part of it as a child.
std::string SelfPath();

// "1.23 s", "4.5 ms", "678 µs".
std::string Seconds(double seconds);
// "12.3 MiB".
std::string KiB(long kib);

// One table row: what was measured, our figure, the anchor (its name and
// figure), figure / anchor, the goal in words and whether it was met.
void Report(const std::string& what, const std::string& figure, const std::string& anchor, double ratio,
            const std::string& goal, bool met);
// A time against an anchor time; the goal is a ratio.
void ReportTime(const std::string& what, double seconds, const std::string& anchorName, double anchorSeconds,
                double goalRatio);
// A time against an anchor time; the goal is a fixed limit.
void ReportTimeWithLimit(const std::string& what, double seconds, const std::string& anchorName,
                         double anchorSeconds, double limitSeconds);
// A time against a fixed limit, which is also the anchor.
void ReportLimit(const std::string& what, double seconds, double limitSeconds);

} // namespace PackhallBench
