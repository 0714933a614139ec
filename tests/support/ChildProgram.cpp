/*
 * Supports tests that start real child processes: copying programs into folders, polling for a
 * condition with a deadline, reading the report files children leave, and finding, signalling and
 * reaping processes below the test. Every wait is polling through WaitUntil; TakeStartedPrograms,
 * EndEveryCopy and FinishRun reread files, /proc or waitpid on each pass. RunInOwnFolder reruns
 * the current test in a private folder, using an environment mark that ScopedEnv sets and later
 * restores. LockHeldByChild forks a child that takes an item's record lock and keeps it until a
 * pipe to it is closed.
 */
#include "support/ChildProgram.h"

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/LeftoverPrograms.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

// Declared so that posix_spawn can hand this process's environment to the child unchanged.
extern char** environ;

namespace fs = boost::filesystem;

namespace PackhallTest {

fs::path CopyProgram(const fs::path& program, const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    fs::path target = folder / name;
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    // Mode 0755: only the owner may write, and everyone may read and run the copy.
    fs::permissions(target, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
    return target;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline on each pass, so it runs at least once even
    // with a zero limit, and once more after the last 5 ms sleep.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::map<pid_t, std::string> ReadChildReports(const fs::path& folder)
{
    std::map<pid_t, std::string> reports;
    boost::system::error_code ec;
    // Errors end the loop quietly, so a missing or unreadable folder gives an empty map instead of
    // failing; callers can poll a folder the children have not made yet.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names made of digits alone are reports: "4121" counts, "4121.tmp" does not.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path().string(), std::ios::binary);
        reports[static_cast<pid_t>(std::stol(name))] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return reports;
}

bool IsProcessListed(pid_t pid)
{
    return fs::exists("/proc/" + std::to_string(pid));
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    // A single snapshot: a child started after the listing is missed, so callers poll.
    for (const SProcessEntry& entry : ListProcesses())
        if (entry.parent == parent)
            children.push_back(entry.pid);
    return children;
}

std::vector<std::string> TakeStartedPrograms(const fs::path& folder, size_t expected)
{
    std::map<pid_t, std::string> found;
    // The result of the wait is not checked: once the deadline passes, the reports found so far
    // are answered, and a short list then fails the caller's comparison.
    WaitUntil([&] {
        found = ReadChildReports(folder);
        return found.size() >= expected;
    });
    std::vector<std::string> lines;
    for (const auto& [pid, text] : found) {
        // The first line without its first four characters starts the entry; with no newline, find
        // gives npos and substr takes the rest of the text.
        std::string line = text.substr(4, text.find('\n') - 4);
        // Each later line that begins with "arg=" adds one argument after a blank, in file order;
        // arg lines "-x" and "5" append " -x 5".
        for (size_t arg = text.find("\narg="); arg != std::string::npos; arg = text.find("\narg=", arg + 1)) {
            const size_t start = arg + 5;
            line.append(" ").append(text, start, text.find('\n', start) - start);
        }
        lines.push_back(line);
    }
    // Sorted as text, so the order depends only on the names and arguments.
    std::sort(lines.begin(), lines.end());
    // The folder is removed and made again, so the next call counts only new reports.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return lines;
}

void EndEveryCopy(const std::vector<fs::path>& programs)
{
    // Every pass kills every copy still running below the test process, so
    // that a copy one of them started meanwhile goes too; a killed copy
    // counts once it has ended. A copy elsewhere is not the test's.
    std::vector<SRunningCopy> running;
    WaitUntil([&] {
        running = RunningCopies(programs);
        for (const SRunningCopy& copy : running)
            SignalDescendant(copy.pid, SIGKILL, copy.program);
        return running.empty();
    });
    // After the wait, `running` holds the last pass's list, which is empty unless the deadline
    // passed.
    for (const SRunningCopy& copy : running)
        ADD_FAILURE() << "not ended in time: " << DescribeProcess(copy.pid);
}

void EndEveryCopy(const fs::path& program)
{
    EndEveryCopy(std::vector<fs::path>{program});
}

void EndSiblingStandIns()
{
    using Packhall::PathManager;
    EndEveryCopy({PathManager::GetDownloaderModulePath(), PathManager::GetUserInterfaceModulePath(),
                  PathManager::GetUpdateChecketModulePath(), PathManager::GetInstallerModulePath(),
                  PathManager::GetBalloonModulePath()});
}

bool IsProcessAlive(pid_t pid)
{
    return Packhall::Linux::IsProcessAlive(pid);
}

bool RunInOwnFolder(const fs::path& standIn, const std::vector<std::string>& names)
{
    static const char kRanMark[] = "PACKHALL_TEST_OWN_FOLDER_MARK";
    // Inside the inner run: the mark names the file to write, and that file's existence later
    // proves the test body was reached.
    if (const char* mark = std::getenv(kRanMark)) {
        std::ofstream(mark) << "ran";
        return true;
    }
    TempDir bin;
    const fs::path self = Packhall::Linux::GetOwnExecutablePath();
    const fs::path program = bin / self.filename().string();
    boost::system::error_code linked;
    // A hard link avoids copying the test program; where linking fails, for instance across file
    // systems, the program is copied instead.
    fs::create_hard_link(self, program, linked);
    if (linked)
        CopyProgram(self, bin.Path(), self.filename().string());
    for (const std::string& name : names)
        CopyProgram(standIn, bin.Path(), name);

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Set before the spawn so that the inner run can find it; the destructor restores this
    // process's environment once the run is over.
    ScopedEnv mark(kRanMark, (bin / "ran").string());
    const pid_t pid = Packhall::Linux::SpawnProgram(
        program, {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, false);
    int status = -1;
    EXPECT_TRUE(pid > 0 && Packhall::Linux::WaitForChild(pid, &status));
    EXPECT_EQ(0, status) << "the run in its own folder failed (output above)";
    EXPECT_TRUE(fs::exists(bin / "ran")) << "the run in its own folder did not run the test";
    // The outer run always answers false, so its caller skips the test body; the outcome reaches
    // the test only through the expectations above.
    return false;
}

SChildRun RunCapturingStderr(const fs::path& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit)
{
    TempDir dir;
    const std::string output = (dir / "stderr").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened on descriptor 2 in the child and then duplicated onto 1, so standard
    // output and error land in one file in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, spawned) << program;
    // A failed spawn answers the default SChildRun: status -1 and no text.
    if (spawned != 0)
        return SChildRun();
    return FinishRun(pid, program, output, limit);
}

SChildRun FinishRun(pid_t pid, const fs::path& program, const fs::path& output, std::chrono::milliseconds limit)
{
    SChildRun run;
    int status = 0;
    // Polls with WNOHANG until the child is reaped; at the deadline the child is killed and then
    // reaped with a blocking wait, so no zombie is left.
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << program << " did not end in time";
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // The output is read in every case, including after a kill.
    run.stderrText = ReadFile(output);
    return run;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    // The old value is copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

LockHeldByChild::LockHeldByChild(const std::string& code, bool asOtherUser, bool wholeFile)
{
    // The lock file, made as the programs make it.
    {
        Packhall::Linux::CSharedLock made;
        EXPECT_EQ(made.Take(Packhall::Linux::ItemLockName(code)), Packhall::Linux::CSharedLock::EResult_t::Acquired);
    }
    // The child writes one byte through `ready` once the lock is held, and the end of `release`
    // tells it to let go; O_CLOEXEC keeps these ends out of programs that are exec'd meanwhile.
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string path = Packhall::Linux::ItemLockFile().string();
    // An l_len of 0 locks from l_start to the end of the file and beyond, so with wholeFile every
    // item's byte is covered; otherwise only the one byte at the item's offset.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = wholeFile ? 0 : Packhall::Linux::ItemLockByte(Packhall::Linux::ItemLockName(code));
    range.l_len = wholeFile ? 0 : 1;
    const bool switchUser = asOtherUser && ::geteuid() == 0;
    // A separate process is needed because POSIX record locks never conflict with their own
    // process's locks; only another process's lock looks held to the code under test.
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only calls a child of a threaded process may make. The write end
        // of `release` is the parent's alone, so its end is seen here. The
        // file is opened before the switch: the test's lock file is root's.
        ::close(release[1]);
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // The groups and the group id are changed before the user id, because once the process is
        // no longer root it can no longer change them.
        if (fd < 0
            || (switchUser
                && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUserId, kOtherUserId, kOtherUserId) != 0
                    || ::setresuid(kOtherUserId, kOtherUserId, kOtherUserId) != 0))
            || ::fcntl(fd, F_SETLK, &range) != 0)
            ::_exit(1);
        const char held = 'h';
        // Any failure exits with 1 before this byte is sent, and the parent then reads end of file
        // instead.
        if (::write(ready[1], &held, 1) != 1)
            ::_exit(1);
        char byte;
        // read answers 0 once every write end of `release` is closed, whether by Release or by the
        // parent's exit; _exit then drops the lock.
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    if (m_pid > 0) {
        struct pollfd wait = {ready[0], POLLIN, 0};
        char byte;
        // The parent waits up to 20 s for the byte; a timeout, a child that exited with 1 or a
        // failed fork all leave m_held false.
        m_held = ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
    }
    ::close(ready[0]);
    EXPECT_TRUE(m_held) << "no child holds the lock of " << code;
}

void LockHeldByChild::Release()
{
    // Closing the write end is the signal to the child, and waitpid then reaps it, so the lock is
    // gone when Release returns. The fields are reset, so a second call, such as the destructor's,
    // does nothing.
    if (m_release >= 0)
        ::close(m_release);
    m_release = -1;
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_held = false;
}

} // namespace PackhallTest
