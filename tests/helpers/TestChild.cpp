// A small program that tests start as a child. Driven by its environment:
//   PACKHALL_CHILD_REPORT_DIR  folder for its report, a file named by its pid
//   PACKHALL_CHILD_STARTED_DIR folder where it notes its start (an empty file
//                              named by its pid) before it waits for GO
//   PACKHALL_CHILD_GO          a file to wait for before anything else
//   PACKHALL_CHILD_SAY         "name=text ..." pairs: a copy named so writes
//                              the text and a line feed to standard output
//   PACKHALL_CHILD_EXIT        "name=status ...": a copy named so ends with
//                              that exit status (0 otherwise)
//   PACKHALL_CHILD_SINGLE=1    ask whether another copy already runs
//   PACKHALL_CHILD_STAY=1      stay until killed: every copy started so, but
//                              with PACKHALL_CHILD_SINGLE=1 only the first
// The report names the program file ("exe=" line), lists the arguments
// ("argc=" and "arg=" lines) and, when asked, "single=first"
// or "single=another"; it is written to a temporary name and renamed, so a
// report that exists is complete.
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <sstream>
#include <unistd.h>

namespace {

bool Flag(const char* name)
{
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}

// This copy's value in a list of "name=value" pairs separated by blanks;
// empty when it has none.
std::string ValueFor(const char* variable, const std::string& program)
{
    const char* list = std::getenv(variable);
    std::istringstream pairs(list ? list : "");
    std::string pair;
    while (pairs >> pair) {
        if (pair.starts_with(program + "="))
            return pair.substr(program.size() + 1);
    }
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* started = std::getenv("PACKHALL_CHILD_STARTED_DIR"))
        std::ofstream(std::string(started) + "/" + std::to_string(::getpid()));
    if (const char* go = std::getenv("PACKHALL_CHILD_GO")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::access(go, F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    const std::string program = exe.substr(exe.rfind('/') + 1);
    std::string report = "exe=" + program + "\n";
    report += "argc=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        report += std::string("arg=") + argv[i] + "\n";

    bool first = true;
    if (Flag("PACKHALL_CHILD_SINGLE")) {
        first = !Packhall::IsAnotherCopyOfApplicationAlreadyRunning();
        report += first ? "single=first\n" : "single=another\n";
    }

    if (const char* dir = std::getenv("PACKHALL_CHILD_REPORT_DIR")) {
        const std::string name = std::string(dir) + "/" + std::to_string(::getpid());
        {
            std::ofstream out(name + ".tmp", std::ios::binary);
            out << report;
        }
        std::rename((name + ".tmp").c_str(), name.c_str());
    }

    if (const std::string say = ValueFor("PACKHALL_CHILD_SAY", program); !say.empty())
        std::printf("%s\n", say.c_str());

    if (Flag("PACKHALL_CHILD_STAY") && first) {
        for (;;)
            ::pause();
    }
    const std::string status = ValueFor("PACKHALL_CHILD_EXIT", program);
    return status.empty() ? 0 : std::atoi(status.c_str());
}
