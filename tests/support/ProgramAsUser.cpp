/*
 * Runs programs and forked code under another user's ids. StartAsUser builds argv, the merged
 * environment and the output descriptor before forking; the child then redirects its output,
 * switches ids through SwitchTo and execs. RunAsUser pairs it with FinishRun on a temporary output
 * file, and RunAsUserInChild carries a forked function's text back over a pipe.
 * HandPerUserFoldersTo gives the temporary root's per-user trees to the user, and
 * WholeFileLockedByMember starts the lock holder program and watches its output for "held".
 */
#include "support/ProgramAsUser.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = boost::filesystem;

namespace PackhallTest {

namespace {

bool SwitchTo(const SOtherUser& user)
{
    // The order matters: after setresuid leaves root, the process may no longer set its groups or
    // gid.
    return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

} // namespace

pid_t StartAsUser(const SOtherUser& user, const fs::path& program, const std::vector<std::string>& args,
                  const fs::path& output, const std::vector<std::string>& environment)
{
    // Everything the child needs is made before the fork: between fork and
    // exec it calls only what is safe in the child of a threaded process.
    std::vector<std::string> words{program.string()};
    // argv points into the strings of words, so words must stay alive and unchanged until execve.
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so a given "PATH=/x" replaces the inherited PATH but a given
        // "PATHX=1" does not.
        const std::string name = text.substr(0, text.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& given) { return given.starts_with(name); }))
            variables.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Opened by the test's own user before the switch; O_CLOEXEC closes only this descriptor at
    // exec, since the copies dup2 makes on 1 and 2 do not carry the flag.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    EXPECT_GE(out, 0) << output;
    if (out < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Exit code 126 marks a failed redirect or id switch and 127 a failed execve, so the run's
        // status tells them apart.
        if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || !SwitchTo(user))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    EXPECT_GT(pid, 0) << "fork";
    return pid;
}

SChildRun RunAsUser(const SOtherUser& user, const fs::path& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds limit)
{
    TempDir dir;
    const fs::path output = dir / "output";
    // The output file lives in dir and is removed with it once FinishRun has read it.
    const pid_t pid = StartAsUser(user, program, args, output);
    return pid > 0 ? FinishRun(pid, program, output, limit) : SChildRun();
}

std::string RunAsUserInChild(const SOtherUser& user, const std::function<std::string()>& work,
                             std::chrono::milliseconds limit)
{
    int channel[2];
    EXPECT_EQ(0, ::pipe2(channel, O_CLOEXEC));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        // When the switch fails, the child sends a fixed text instead of running work.
        const std::string text = SwitchTo(user) ? work() : std::string("(the ids were not switched)");
        // Writes until every byte is sent, giving up on an error or a zero write.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    EXPECT_GT(pid, 0) << "fork";
    std::string text;
    char block[4096];
    // The child's answer, up to the end of the pipe (the child's end).
    const int flags = ::fcntl(channel[0], F_GETFL);
    ::fcntl(channel[0], F_SETFL, flags | O_NONBLOCK);
    bool ended = false;
    const bool done = WaitUntil(
        [&] {
            for (;;) {
                // Drains whatever is available; 0 means the child's write end has closed, since
                // the parent closed its own copy, while -1 (nothing yet) answers false so
                // WaitUntil polls again.
                const ssize_t n = ::read(channel[0], block, sizeof block);
                if (n > 0) {
                    text.append(block, static_cast<size_t>(n));
                    continue;
                }
                ended = n == 0;
                return ended;
            }
        },
        limit);
    ::close(channel[0]);
    if (pid > 0) {
        // On a timeout the child is killed and then reaped in both cases, so no zombie remains.
        if (!done)
            ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(done) << "the child did not end in time";
    return text;
}

void HandPerUserFoldersTo(const TempRoot& root, const SOtherUser& user)
{
    // Mode 0755 lets the user enter the temporary folder; the system root below it keeps its
    // owner.
    ASSERT_EQ(0, ::chmod(root.Path().c_str(), 0755));
    for (const fs::path& top : {root.Home(), root.RuntimeDir()}) {
        // lchown changes a link itself and never its target; the top folder goes first, then every
        // entry below it.
        ASSERT_EQ(0, ::lchown(top.c_str(), user.uid, user.gid)) << top;
        boost::system::error_code ec;
        for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
            ASSERT_EQ(0, ::lchown(it->path().c_str(), user.uid, user.gid)) << it->path();
        // An iterator error ends the loop, and this assertion reports it.
        ASSERT_FALSE(ec) << top << ": " << ec.message();
    }
}

WholeFileLockedByMember::WholeFileLockedByMember(const fs::path& program, const SOtherUser& member,
                                                 const fs::path& file, EKind kind)
{
    // The member only looks for the release file here.
    EXPECT_EQ(0, ::chmod(m_dir.Path().c_str(), 0755));
    // Arguments are the file, "record" or "ofd", and the path of the release file.
    m_pid = StartAsUser(member, program,
                        {file.string(), kind == EKind::Record ? "record" : "ofd", (m_dir / "release").string()},
                        m_dir / "output");
    if (m_pid <= 0)
        return;
    int status = 0;
    bool ended = false;
    // Polls for up to 90 seconds until "held" shows in the output or the process has ended without
    // it; the exit is checked only while not held.
    WaitUntil([&] {
        m_held = ReadFile(m_dir / "output").find("held\n") != std::string::npos;
        ended = !m_held && ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        return m_held || ended;
    }, std::chrono::seconds(90));
    // The exited process has been reaped, so Release must neither signal nor wait for it.
    if (ended)
        m_pid = -1;
    EXPECT_TRUE(m_held) << "the member's process did not lock " << file << ": " << ReadFile(m_dir / "output");
}

void WholeFileLockedByMember::Release()
{
    // The release file is the member's cue to end; FinishRun then waits up to 20 seconds and
    // expects exit code 0.
    if (m_pid > 0) {
        WriteFile(m_dir / "release", "");
        const SChildRun run = FinishRun(m_pid, "the lock holder", m_dir / "output", std::chrono::seconds(20));
        EXPECT_EQ(run.status, 0) << run.stderrText;
    }
    // Resetting here makes the destructor's Release after an explicit one do nothing.
    m_pid = -1;
    m_held = false;
}

} // namespace PackhallTest
