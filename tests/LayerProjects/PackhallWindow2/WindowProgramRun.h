#pragma once
// Runs of the window application and its test hosts: children started with
// an argument vector (and remembered, so that a test can end what is left),
// waited for with a deadline, and the report file their pages write one line
// at a time.

#include "support/ChildProgram.h"
#include "support/LeftoverPrograms.h"
#include "support/TempRoot.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace PackhallTest {

// Every child started by Start, in order.
inline std::vector<pid_t>& Started()
{
    static std::vector<pid_t> started;
    return started;
}

inline pid_t Start(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(0, ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ));
    Started().push_back(pid);
    return pid;
}

// Kills the children started by Start that are still running and waits for
// their end: a failed test leaves nothing running. A child already waited
// for is passed over: its number may be another process's by now.
inline void KillStarted()
{
    for (pid_t pid : Started())
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    Started().clear();
}

// Waits for the child to end; its exit status, or -1 when it did not end in
// time (it is then killed) or ended on a signal.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process's command line, its arguments separated by NUL characters.
inline std::string CommandLineOf(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process's state letter and parent, from its status line; empty when it
// is gone.
inline std::pair<std::string, std::string> StateAndParentOf(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    std::istringstream fields(close == std::string::npos ? std::string() : line.substr(close + 1));
    std::pair<std::string, std::string> found;
    fields >> found.first >> found.second;
    return found;
}

// Live processes (not the test itself, no zombies) whose command line
// mentions the folder: Chromium's processes name its profile and crash
// folders, which are inside the test's own folders.
inline std::vector<std::string> ProcessesUsing(const boost::filesystem::path& folder)
{
    std::vector<std::string> found;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid())
                continue;
            if (CommandLineOf(pid).find(folder.string()) == std::string::npos)
                continue;
            const std::string state = StateAndParentOf(pid).first;
            if (!state.empty() && state != "Z")
                found.push_back(pid);
        }
        ::closedir(proc);
    }
    return found;
}

// The lines of a report file written so far.
inline std::vector<std::string> ReportLines(const boost::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool ReportHas(const boost::filesystem::path& file, const std::string& line)
{
    const auto lines = ReportLines(file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace PackhallTest
