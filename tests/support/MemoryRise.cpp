/*
 * Measures how much memory a piece of work adds by running it in a forked child. The child sends
 * its starting resident size over a pipe as a raw long, runs the work, then sends its peak the
 * same way. Meanwhile the parent reads the child's peak from /proc and kills it when the rise
 * passes the limit or the deadline runs out. The result counts as finished only when both numbers
 * arrive, the rise stays within the limit and the child exits with status 0.
 */
#include "support/MemoryRise.h"

#include "support/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PackhallTest {

namespace {

// A field of a process's status in KiB ("VmRSS", "VmHWM"); -1 without it.
long StatusKiB(const std::string& status, const char* field)
{
    std::ifstream in(status);
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

bool WriteAll(int fd, const void* bytes, std::size_t count)
{
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, at, count);
        // Retries interrupted writes and continues after partial ones.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one number the child wrote, waiting for it until the deadline.
bool ReadNumber(int fd, long& value, std::chrono::steady_clock::time_point deadline)
{
    std::size_t got = 0;
    // Raw bytes of a long work because the forked child shares the parent's layout.
    char* at = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        // Slices of at most 100 ms recheck the deadline even when no data comes.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        const ssize_t n = ::read(fd, at + got, sizeof value - got);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the child closed its end before sending the whole number.
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

SMemoryRise MemoryRiseOf(const std::function<void()>& work, long limitKiB, std::chrono::milliseconds deadline)
{
    SMemoryRise rise;
    int channel[2];
    // On failure the result is returned as constructed, with no child started.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return rise;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return rise;
    }
    if (child == 0) {
        ::close(channel[0]);
        // Memory the test process freed before goes back to the system, so
        // that the work cannot grow into it unseen; the peak then starts
        // again from the size now ("5" resets it).
        ::malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long start = StatusKiB("/proc/self/status", "VmRSS");
        if (!WriteAll(channel[1], &start, sizeof start))
            ::_exit(2);
        work();
        const long peak = StatusKiB("/proc/self/status", "VmHWM");
        ::_exit(WriteAll(channel[1], &peak, sizeof peak) ? 0 : 2);
    }
    ::close(channel[1]);
    const auto end = std::chrono::steady_clock::now() + deadline;
    long start = -1;
    long peak = -1;
    if (ReadNumber(channel[0], start, end)) {
        // Watched while it works: a child whose memory runs away is ended
        // before it takes the machine's.
        const std::string status = "/proc/" + std::to_string(child) + "/status";
        long seen = start;
        const bool done = WaitUntil(
            [&] {
                const long now = StatusKiB(status, "VmHWM");
                if (now > seen)
                    seen = now;
                pollfd ready{channel[0], POLLIN, 0};
                // Stops watching once the rise passes the limit or the peak report is waiting.
                return seen - start > limitKiB || ::poll(&ready, 1, 0) > 0;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (done && seen - start <= limitKiB && ReadNumber(channel[0], peak, end)) {
            // Start 51200 KiB and peak 61440 KiB give 10240.
            rise.peakKiB = peak - start;
            rise.finished = true;
        } else {
            // Over the limit or late: reports the largest peak seen instead.
            rise.peakKiB = seen - start;
        }
    }
    ::close(channel[0]);
    if (!rise.finished)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A report followed by an unclean exit does not count.
    if (rise.finished && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        rise.finished = false;
    return rise;
}

long SanitizerMemoryFactor()
{
#if defined(__SANITIZE_ADDRESS__)
    return 3;
#else
    return 1;
#endif
}

long FewTensOfMiB()
{
    // 98304 KiB, or 294912 under AddressSanitizer.
    return 96 * 1024 * SanitizerMemoryFactor();
}

} // namespace PackhallTest
