#include "support/LeftoverPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace PackhallTest {

namespace {

// How long the killed leftovers may take to be gone.
constexpr std::chrono::seconds kEndLimit(20);
// How long a command line may be in a message.
constexpr size_t kCommandShown = 400;

// Parses "pid (name) state ppid ...": the name may hold blanks and ")".
bool ParseStat(const std::string& line, SProcessEntry& entry)
{
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    if (!(fields >> state >> entry.parent) || state.empty())
        return false;
    entry.state = state[0];
    return true;
}

// A file of /proc, read with plain calls: a process that ends meanwhile
// makes the read fail, which answers what was read (nothing, mostly).
std::string ReadProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0 && text.size() < 65536;)
        text.append(block, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

bool HasEnded(char state)
{
    return state == 'Z' || state == 'X';
}

// The process of that number as /proc lists it now; false when it is not
// listed.
bool ReadProcess(pid_t pid, SProcessEntry& entry)
{
    entry.pid = pid;
    return ParseStat(ReadProcFile("/proc/" + std::to_string(pid) + "/stat"), entry);
}

// Whether the process of that number has not ended and lies below
// `ancestor`, proven against numbers that go to other processes meanwhile:
// the chain of parents is read upwards, then read again from the top down.
// A parent that its child still names after the parent's own parent was read
// had not ended then (a child gets another parent when its parent ends), so
// what /proc said of its number was said of it. A process below the test
// process stays below it until it ends: the test process adopts orphans.
bool IsLiveDescendant(pid_t pid, pid_t ancestor)
{
    constexpr size_t kDeepest = 4096;
    std::vector<SProcessEntry> chain;
    for (pid_t at = pid; at != ancestor;) {
        SProcessEntry entry;
        if (chain.size() == kDeepest || !ReadProcess(at, entry) || entry.parent <= 0
            || (chain.empty() && HasEnded(entry.state)))
            return false;
        chain.push_back(entry);
        at = entry.parent;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        SProcessEntry again;
        if (!ReadProcess(link->pid, again) || again.parent != link->parent)
            return false;
    }
    return !chain.empty();
}

// The file a path names or a process runs: device and inode.
bool IdentityOf(const std::string& path, dev_t& device, ino_t& inode)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool RunsProgram(pid_t pid, const boost::filesystem::path& program)
{
    dev_t runDevice = 0, fileDevice = 0;
    ino_t runInode = 0, fileInode = 0;
    return IdentityOf("/proc/" + std::to_string(pid) + "/exe", runDevice, runInode)
           && IdentityOf(program.string(), fileDevice, fileInode) && runDevice == fileDevice && runInode == fileInode;
}

// Reaps every ended child of the calling process, its own and those it
// adopted; none is waited for.
void ReapEndedChildren()
{
    while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
}

} // namespace

std::vector<SProcessEntry> ListProcesses()
{
    std::vector<SProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return entries;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || pid <= 0)
            continue;
        SProcessEntry entry;
        entry.pid = static_cast<pid_t>(pid);
        if (ParseStat(ReadProcFile("/proc/" + std::string(item->d_name) + "/stat"), entry))
            entries.push_back(entry);
    }
    ::closedir(proc);
    return entries;
}

std::vector<pid_t> LiveDescendants(pid_t root)
{
    std::multimap<pid_t, const SProcessEntry*> children;
    const std::vector<SProcessEntry> entries = ListProcesses();
    for (const SProcessEntry& entry : entries)
        children.emplace(entry.parent, &entry);
    std::vector<pid_t> live;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // An ended process has no children left; a live one's are looked at.
            if (HasEnded(it->second->state))
                continue;
            live.push_back(it->second->pid);
            parents.push_back(it->second->pid);
        }
    }
    std::sort(live.begin(), live.end());
    return live;
}

std::vector<SRunningCopy> RunningCopies(const std::vector<boost::filesystem::path>& programs)
{
    std::vector<SRunningCopy> found;
    for (const pid_t pid : LiveDescendants(::getpid()))
        for (const boost::filesystem::path& program : programs)
            if (RunsProgram(pid, program)) {
                found.push_back({pid, program});
                break;
            }
    return found;
}

bool SignalDescendant(pid_t pid, int signal, const boost::filesystem::path& program)
{
    if (pid <= 0)
        return false;
    const int process = ::pidfd_open(pid, 0);
    if (process < 0)
        return false;
    // The descriptor holds the process that had the number when it was
    // opened. Until that process is waited for, the number is its own and
    // /proc speaks of it; once it has been, the signal through the
    // descriptor finds no process. So the process checked here is the one
    // the signal reaches, or none is reached.
    const bool own = IsLiveDescendant(pid, ::getpid()) && (program.empty() || RunsProgram(pid, program));
    const bool sent = own && ::pidfd_send_signal(process, signal, nullptr, 0) == 0;
    ::close(process);
    return sent;
}

std::string DescribeProcess(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    SProcessEntry entry;
    const std::string stat = ReadProcFile(base + "/stat");
    if (!ParseStat(stat, entry))
        return std::string();
    std::string command = ReadProcFile(base + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    // Written piece by piece into the stream, not concatenated: in the
    // optimised build GCC 12 takes the inlined copies of a concatenation here
    // for overlapping ones (-Wrestrict), and warnings are errors.
    std::ostringstream text;
    text << "pid " << pid << " (parent " << entry.parent << ", state " << entry.state << "): ";
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (command.empty() && open != std::string::npos && close != std::string::npos && close > open)
        // No command line (a process that is ending): its name.
        text << '[' << std::string_view(stat).substr(open + 1, close - open - 1) << ']';
    else
        text << std::string_view(command).substr(0, kCommandShown) << (command.size() > kCommandShown ? "..." : "");
    return text.str();
}

std::chrono::milliseconds LeftoverGrace()
{
    if (const char* value = std::getenv("PACKHALL_TEST_LEFTOVER_GRACE_MS"); value && *value) {
        char* end = nullptr;
        const long long ms = std::strtoll(value, &end, 10);
        if (*end == '\0' && ms >= 0)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::seconds(20);
}

std::vector<std::string> EndLeftoverPrograms(std::chrono::milliseconds grace)
{
    const pid_t self = ::getpid();
    std::vector<pid_t> live;
    const auto graceEnd = std::chrono::steady_clock::now() + grace;
    for (;;) {
        ReapEndedChildren();
        live = LiveDescendants(self);
        if (live.empty())
            return {};
        if (std::chrono::steady_clock::now() >= graceEnd)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::string> left;
    for (const pid_t pid : live)
        if (const std::string described = DescribeProcess(pid); !described.empty())
            left.push_back(described);
    // Every pass kills what runs below the test process, so that a program
    // one of them starts meanwhile goes too; the orphans of the killed are
    // the test process's own and stay below it.
    const auto endBy = std::chrono::steady_clock::now() + kEndLimit;
    for (live = LiveDescendants(self); !live.empty() && std::chrono::steady_clock::now() < endBy;
         live = LiveDescendants(self)) {
        for (const pid_t pid : live)
            SignalDescendant(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ReapEndedChildren();
    }
    for (const pid_t pid : live)
        if (const std::string described = DescribeProcess(pid); !described.empty())
            left.push_back("could not be ended: " + described);
    ReapEndedChildren();
    return left;
}

std::string LeftoverMessage(const std::vector<std::string>& left, const std::string& when)
{
    std::ostringstream text;
    text << left.size() << (left.size() == 1 ? " program was" : " programs were") << " still running " << when
         << ":\n";
    for (const std::string& line : left)
        text << "  " << line << "\n";
    text << "Each was killed now (unless a line says it could not be). A test ends every copy of every program it "
            "and its programs start, and waits until each is gone.";
    return text.str();
}

namespace {

class LeftoverCheck : public ::testing::EmptyTestEventListener {
public:
    // The failure lands on the test that left the programs; the result
    // printer, told of the test's end after this listener, shows it failed.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::vector<std::string> left = EndLeftoverPrograms(LeftoverGrace());
        if (!left.empty())
            ADD_FAILURE() << LeftoverMessage(left, "after the end of the test and a grace of "
                                                       + std::to_string(LeftoverGrace().count()) + " ms");
    }
};

} // namespace

void WatchForLeftoverPrograms()
{
    // Orphans of the test's programs come to the test process instead of
    // the machine's init, so they stay in sight and can be ended.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::fprintf(stderr, "the test process cannot adopt orphans (errno %d): a program whose starter has "
                             "ended is not seen at the end of a test\n", errno);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverCheck);
}

} // namespace PackhallTest
