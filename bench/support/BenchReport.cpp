/*
 * Shared helpers for the benchmark programs: a steady clock in seconds, best-of-N timing, starting
 * child programs without a shell and collecting their exit status and peak memory, formatting
 * times and sizes, and printing BENCH rows. ReportTime, ReportTimeWithLimit and ReportLimit each
 * build their figure, anchor and goal text and pass them to Report, which writes the row.
 * MeasureSizes runs a program's measure function over each catalogue size, or over one size taken
 * from the command line.
 */
#include "support/BenchReport.h"

#include "Jovix/JXLocale.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

// Passed to posix_spawnp so that a child inherits this process's environment, including variables
// set with setenv after startup.
extern char** environ;

namespace PackhallBench {

// The locale is set before the root is made, so that its paths are read in
// the same locale as everything after.
Environment::Environment() : m_locale((JXUseUtf8Locale(), true)) {}

int MeasureSizes(int argc, char** argv, const std::vector<int>& sizes, const std::function<bool(int)>& measure)
{
    // Only the exact form "--items N" measures a single size; any other arguments fall through and
    // measure every size.
    if (argc == 3 && std::string(argv[1]) == "--items") {
        const int items = std::atoi(argv[2]);
        // atoi gives 0 for text that is not a number, so "--items x" exits 2 without measuring. A
        // failed measurement here also exits 2, not 1.
        return items > 0 && measure(items) ? 0 : 2;
    }
    for (int items : sizes)
        if (!measure(items))
            return 1;
    return 0;
}

double Now()
{
    using Clock = std::chrono::steady_clock;
    // Only differences between two calls mean anything; the steady clock is not moved by changes
    // to the wall clock.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double BestOf(int runs, const std::function<void()>& work)
{
    // Starts at the largest double so the first run always replaces it; if runs is 0 or less, that
    // maximum is returned.
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        double start = Now();
        work();
        best = std::min(best, Now() - start);
    }
    return best;
}

pid_t StartProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for argv[0]. A non-zero result means the spawn failed and no child exists.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

bool RunProgram(const std::vector<std::string>& arguments, double& seconds, long& peakKiB)
{
    double start = Now();
    const pid_t pid = StartProgram(arguments);
    if (pid < 0)
        return false;
    int status = 0;
    struct rusage usage {};
    // wait4 blocks until this child ends and fills usage with the child's own resource counts.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    seconds = Now() - start;
    // On Linux, ru_maxrss is in kilobytes, so it goes straight into peakKiB.
    peakKiB = usage.ru_maxrss;
    // A child killed by a signal, or one exiting with a non-zero status, counts as a failure even
    // though the timing is filled in.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SelfPath()
{
    char buffer[4096];
    // readlink does not add a terminator and truncates long paths. An empty string means the link
    // could not be read.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Seconds(double seconds)
{
    char text[64];
    // For example, 1.234 gives "1.23 s", 0.0045 gives "4.50 ms" and 0.000678 gives "678.0 us".
    if (seconds >= 1)
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

std::string KiB(long kib)
{
    char text[64];
    // For example, 12595 KiB gives "12.3 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

void Report(const std::string& what, const std::string& figure, const std::string& anchor, double ratio,
            const std::string& goal, bool met)
{
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
    std::ostringstream line;
    line << "BENCH\t" << what << '\t' << figure << '\t' << anchor << '\t' << ratioText << '\t' << goal << '\t'
         << (met ? "ok" : "MISSED") << '\n';
    // The row is built first and written in one go with a flush, so it appears whole even when
    // other output is mixed in.
    std::cout << line.str() << std::flush;
}

void ReportTime(const std::string& what, double seconds, const std::string& anchorName, double anchorSeconds,
                double goalRatio)
{
    char goal[32];
    std::snprintf(goal, sizeof goal, "ratio <= %.2f", goalRatio);
    // For example, 0.9 s against an anchor of 0.6 s gives a ratio of 1.50, which just meets a goal
    // of 1.5 because the test is <=.
    const double ratio = seconds / anchorSeconds;
    Report(what, Seconds(seconds), anchorName + " " + Seconds(anchorSeconds), ratio, goal, ratio <= goalRatio);
}

void ReportTimeWithLimit(const std::string& what, double seconds, const std::string& anchorName,
                         double anchorSeconds, double limitSeconds)
{
    // The goal is a strict limit. The ratio against the anchor is printed for comparison only.
    Report(what, Seconds(seconds), anchorName + " " + Seconds(anchorSeconds), seconds / anchorSeconds,
           "< " + Seconds(limitSeconds), seconds < limitSeconds);
}

void ReportLimit(const std::string& what, double seconds, double limitSeconds)
{
    // Because the anchor is the limit, a ratio below 1.00 is exactly the same as "ok".
    Report(what, Seconds(seconds), "limit " + Seconds(limitSeconds), seconds / limitSeconds,
           "< " + Seconds(limitSeconds), seconds < limitSeconds);
}

} // namespace PackhallBench
