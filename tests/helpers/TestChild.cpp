// A small program that tests start as a child. Driven by its environment:
//   PACKHALL_CHILD_REPORT_DIR  folder for its report, a file named by its pid
//   PACKHALL_CHILD_GO          a file to wait for before anything else
//   PACKHALL_CHILD_SINGLE=1    ask whether another copy already runs
//   PACKHALL_CHILD_STAY=1      stay until killed (a second copy never stays)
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
#include <unistd.h>

namespace {

bool Flag(const char* name)
{
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* go = std::getenv("PACKHALL_CHILD_GO")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::access(go, F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    std::string report = "exe=" + exe.substr(exe.rfind('/') + 1) + "\n";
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

    if (Flag("PACKHALL_CHILD_STAY") && first) {
        for (;;)
            ::pause();
    }
    return 0;
}
