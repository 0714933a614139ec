// The window application with a large catalogue against the same program
// with a small one, both as whole processes: the real KVPHwnd, headless, on
// a private root whose catalogue folders hold 30 or 10,000 solutions (40
// areas, a few of them installed). For each start it takes the time from the
// program's start until the first catalogue rows are on the page (read over
// Chromium's debugging port), and, once the page has been left alone for a
// while, the memory of the program and every process under it (Chromium's
// browser, renderer and helper processes): their proportional set size (PSS)
// and the part of it that no other process shares. The shared part depends
// on how many other Chromium processes the machine runs just then.
//
//   WindowCatalogueBench [starts per size] [large size]   (default 3, 10000)
//
// The starts alternate between the two sizes on one warm browser profile;
// the time is the best of its size, the memory the median. Goals: the large catalogue's first
// page within 1.5 times the small one's, its process tree at rest within 1.3
// times the small one's memory.
#include "support/BenchReport.h"

#include "DevToolsPage.h"
#include "Model/PathManager.h"
#include "support/CatalogueFiles.h"
#include "support/ChildProgram.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallBench;
using Packhall::PathManager;

namespace {

const int kSmall = 30;
const int kAreas = 40;
const int kInstalled = 10;
const double kTimeGoal = 1.5;
const double kMemoryGoal = 1.3;
// How long the page is left alone before its memory is taken.
const auto kRest = std::chrono::seconds(8);
const auto kStartLimit = std::chrono::seconds(120);

const char* const kWords[] = {"flow", "chart", "network", "office", "plan", "process", "business", "map",
                              "mind", "swimlane", "rack", "server", "floor", "garden", "timeline", "gantt",
                              "database", "schema", "cloud", "security", "electric", "circuit", "pipe"};
const int kWordCount = sizeof kWords / sizeof kWords[0];

std::string Code(int i)
{
    char code[16];
    std::snprintf(code, sizeof code, "K%05d", i);
    return code;
}

std::string Title(int i)
{
    return std::string(kWords[i % kWordCount]) + " " + kWords[(i / kWordCount) % kWordCount] + " solution " +
           std::to_string(i);
}

// The catalogue as the update checker leaves it: the area list and one
// descriptor per solution in Available, a few of them in Installed too.
void WriteCatalogue(int items)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory();
    PackhallTest::EmptyFolder(available);
    PackhallTest::EmptyFolder(installed);
    std::string areas;
    for (int a = 0; a < kAreas; ++a)
        areas += "<AreaItem code='AREA" + std::to_string(a) + "' order='" + std::to_string(a + 1) +
                 "'><title><localizedValue locale='en-US'>Area " + std::to_string(a) +
                 "</localizedValue></title></AreaItem>";
    PackhallTest::WriteFile(PathManager::GetAreaListFilePath(),
                            "<?xml version=\"1.0\"?><PackhallDocument><AreaList>" + areas +
                                "</AreaList></PackhallDocument>");
    for (int i = 0; i < items; ++i) {
        const PackhallTest::CatalogueItem item(Code(i), "2.0", "Solution", "AREA" + std::to_string(i % kAreas),
                                               std::to_string(i + 1), Title(i));
        PackhallTest::WriteDescriptor(available / (Code(i) + ".phdx"), {item});
        if (i < kInstalled)
            PackhallTest::WriteDescriptor(installed / (Code(i) + ".phdx"), {item});
    }
}

// The process and every process under it.
std::vector<pid_t> Tree(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in("/proc/" + name + "/stat");
            std::string line;
            std::getline(in, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(line.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            parents.emplace_back(std::stoi(name), parent);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

// A "Name:  value kB" line of the process's memory summary.
long MemoryKiB(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

struct Start {
    bool ok = false;
    double firstPage = 0; // seconds from the program's start
    long pssKiB = 0;      // of the process tree at rest
    long privateKiB = 0;
    size_t processes = 0;
};

long Median(std::vector<long> figures)
{
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

bool Within(std::chrono::seconds limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Start RunWindow(unsigned short port, int items)
{
    Start run;
    const double started = Now();
    const double startedEpochMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    const pid_t pid = StartProgram({PACKHALL_KVPHWND});
    if (pid < 0)
        return run;
    {
        PackhallTest::DevToolsPage page;
        run.ok = Within(kStartLimit, [&] { return page.Connect(port, "/main"); })
            && Within(kStartLimit, [&] {
                   return page.Evaluate("!!document.querySelector('#sol_list tr[data-code]')") == "true";
               });
        run.firstPage = Now() - started;
        if (run.ok) {
            const std::string shown = page.Evaluate("document.getElementById('list_count').textContent");
            // Where the time went: until the page's navigation began (the
            // program and Chromium starting), until its document was read,
            // and until the rows were there.
            const std::string marks = page.Evaluate(
                "[performance.timeOrigin, performance.getEntriesByType('navigation')[0].domContentLoadedEventStart,"
                " performance.now()].join(' ')");
            double origin = 0, ready = 0, now = 0;
            std::istringstream(marks) >> origin >> ready >> now;
            std::printf("  %d items: first page after %s (%s; page began after %.2f s, document read %.2f s later,"
                        " rows at most %.2f s after that)\n",
                        items, Seconds(run.firstPage).c_str(), shown.c_str(), (origin - startedEpochMs) / 1000,
                        ready / 1000, (now - ready) / 1000);
        }
    }
    if (run.ok) {
        std::this_thread::sleep_for(kRest);
        const std::vector<pid_t> tree = Tree(pid);
        run.processes = tree.size();
        for (pid_t member : tree) {
            run.pssKiB += MemoryKiB(member, "Pss");
            run.privateKiB += MemoryKiB(member, "Private_Clean") + MemoryKiB(member, "Private_Dirty");
        }
        std::printf("  %d items: %zu processes hold %s (%s their own)\n", items, run.processes,
                    KiB(run.pssKiB).c_str(), KiB(run.privateKiB).c_str());
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!Within(std::chrono::seconds(30), [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    Environment environment;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int large = argc > 2 ? std::max(kSmall + 1, std::atoi(argv[2])) : 10000;
    // Headless, as on a machine without a display, so that runs compare.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const unsigned short port = PackhallTest::FreePort();
    PackhallTest::TempDir settings;
    PackhallTest::WriteFile(settings / "server.conf", "page-prefix = https://kvph-bench.invalid/ph/\n"
                                                      "remote-debugging-port = " + std::to_string(port) + "\n");
    ::setenv("PACKHALL_SERVER_SETTINGS", (settings / "server.conf").c_str(), 1);

    // The first start makes Chromium's profile; it is not counted.
    WriteCatalogue(kSmall);
    if (!RunWindow(port, kSmall).ok) {
        std::printf("BENCH\twindow start\t-\t-\t-\t-\tFAILED\n");
        return 1;
    }
    double firstPage[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    std::vector<long> pss[2];
    std::vector<long> own[2];
    for (int round = 0; round < starts; ++round) {
        for (int size = 0; size < 2; ++size) {
            const int items = size == 0 ? kSmall : large;
            WriteCatalogue(items);
            const Start run = RunWindow(port, items);
            if (!run.ok) {
                std::printf("BENCH\twindow start with %d items\t-\t-\t-\t-\tFAILED\n", items);
                return 1;
            }
            firstPage[size] = std::min(firstPage[size], run.firstPage);
            pss[size].push_back(run.pssKiB);
            own[size].push_back(run.privateKiB);
        }
    }
    const std::string largeText = std::to_string(large) + " items";
    const std::string smallText = std::to_string(kSmall) + " items";
    ReportTime("window: first catalogue page, " + largeText + " vs " + std::to_string(kSmall), firstPage[1],
               smallText, firstPage[0], kTimeGoal);
    char goal[32];
    std::snprintf(goal, sizeof goal, "ratio <= %.2f", kMemoryGoal);
    const auto reportMemory = [&](const std::string& what, const std::vector<long>* figures) {
        const long small = Median(figures[0]);
        const long big = Median(figures[1]);
        const double ratio = static_cast<double>(big) / static_cast<double>(small);
        // The increase too: the ratio of the processes' own memory moves with
        // how many other Chromium processes the machine runs.
        Report("window: process tree at rest, " + what + ", " + largeText + " vs " + std::to_string(kSmall),
               KiB(big) + " (+" + KiB(big - small) + ")", smallText + " " + KiB(small), ratio, goal,
               ratio <= kMemoryGoal);
    };
    reportMemory("PSS", pss);
    reportMemory("private", own);
    return 0;
}
