// What the two agents that stay resident cost while nothing happens: the
// menu-bar agent (a one-second status tick and its folder watches) and the
// update checker between two checks (a five-minute timer). Both run as the
// real programs on a private root, on a product folder their own launch
// check filled from the loopback catalogue server: a catalogue of a few
// hundred solutions, some of them installed and some of those with an
// update. Once they have settled, their resident memory, CPU time and
// wake-ups are taken over a fixed wall-clock window, beside a program that
// only waits in a GLib main loop.
//
//   AgentIdleBench [window in seconds] [solutions]    (default 60, 300)
//
// The update checker's next check comes five minutes after its start, so a
// window of more than about four minutes would hold a check.
//
// Then the menu-bar agent alone once more, as on a desktop session: a
// virtual X display (Xvfb, from Debian's xvfb package; without it this case
// is skipped) and a private session bus with stand-in notification and
// status-item services, so the agent makes its status item and menu and
// posts its notices. Each figure is one run over the window.
//
// Goals: what a shipped background agent should hold to: under 1 % of one
// core, a few tens of MiB resident that do not grow while idle, and a few
// wake-ups a second at most.
#include "support/BenchReport.h"

#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/CatalogueFiles.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/StandInDesktop.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using Packhall::PathManager;

namespace {

const int kInstalled = 40;
const int kUpdates = 10;  // of the installed ones, an older version
const int kAreas = 6;
const char kModified[] = "2026-12-01 08:00:00";
const int kDesktopNotices = 6; // posted in the desktop case

// Most of the resident size is shared libraries (GIO, ICU, libxml2,
// OpenSSL), whose pages other programs share; what the agent itself holds is
// its anonymous memory.
const long kResidentLimitKiB = 40 * 1024;
const long kPeakLimitKiB = 64 * 1024;
const long kAnonymousLimitKiB = 8 * 1024;
const long kGrowthLimitKiB = 256;
const double kCpuLimitShare = 0.01;  // of one core
const double kWakeupLimit = 5;       // per second

std::string Code(int i)
{
    char code[16];
    std::snprintf(code, sizeof code, "SOL%04d", i);
    return code;
}

std::string CatalogueDocument(int solutions)
{
    std::string areas;
    for (int a = 1; a <= kAreas; ++a)
        areas += "<AreaItem code=\"AREA" + std::to_string(a) + "\" order=\"" + std::to_string(a) +
                 "\"><title><localizedValue locale=\"en-US\">Area " + std::to_string(a) +
                 "</localizedValue></title></AreaItem>";
    std::string items;
    for (int i = 0; i < solutions; ++i)
        items += PackhallTest::CatalogueItem(Code(i), "1.0", "Solution", "AREA" + std::to_string(i % kAreas + 1),
                                             std::to_string(i + 1), "Solution " + std::to_string(i) + " shapes")
                     .Xml();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Categories><category code=\"" + Code(0) +
           "\" label=\"new\"/></Categories><AreaList>" + areas + "</AreaList><Downloads>" + items +
           "</Downloads></PackhallDocument>";
}

// What one thread has done so far.
struct ThreadCounts {
    long wakeups = 0;        // voluntary context switches: waits that ended
    double cpuSeconds = 0;   // time on a CPU, from the scheduler (exact to the ns)
};

// What /proc tells about one process at one moment.
struct Sample {
    bool ok = false;
    long residentKiB = 0;
    long peakKiB = 0;
    long anonymousKiB = 0;  // of the resident size, what no other process shares
    std::map<std::string, ThreadCounts> threads;  // by thread id
};

// A "Name:   value" line of /proc/<pid>/status (never its first line).
long StatusValue(const std::string& status, const std::string& name)
{
    const size_t at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

Sample Read(pid_t pid)
{
    Sample s;
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string status = PackhallTest::ReadFile(proc / "status");
    s.residentKiB = StatusValue(status, "VmRSS");
    s.peakKiB = StatusValue(status, "VmHWM");
    s.anonymousKiB = StatusValue(status, "RssAnon");
    boost::system::error_code ec;
    for (fs::directory_iterator it(proc / "task", ec), last; !ec && it != last; it.increment(ec)) {
        ThreadCounts& counts = s.threads[it->path().filename().string()];
        counts.wakeups = StatusValue(PackhallTest::ReadFile(it->path() / "status"), "voluntary_ctxt_switches");
        // schedstat: nanoseconds on a CPU, nanoseconds waiting to run, slices.
        counts.cpuSeconds = std::atof(PackhallTest::ReadFile(it->path() / "schedstat").c_str()) / 1e9;
    }
    s.ok = s.residentKiB >= 0 && s.peakKiB >= 0 && s.anonymousKiB >= 0 && !s.threads.empty();
    return s;
}

struct Watched {
    explicit Watched(std::string name_, pid_t pid_ = -1) : name(std::move(name_)), pid(pid_) {}
    std::string name;
    pid_t pid;
    Sample first, last;
    long largestKiB = 0;  // the largest resident size seen in the window
    // The latest counts of every thread seen in the window: a thread that
    // ends keeps the counts it had at the sample before.
    std::map<std::string, ThreadCounts> threads;

    void Take(const Sample& sample)
    {
        largestKiB = std::max(largestKiB, sample.residentKiB);
        for (const auto& [thread, counts] : sample.threads)
            threads[thread] = counts;
    }
    // What one thread did in the window.
    ThreadCounts InWindow(const std::string& thread) const
    {
        ThreadCounts now, before;
        if (auto at = threads.find(thread); at != threads.end())
            now = at->second;
        if (auto at = first.threads.find(thread); at != first.threads.end())
            before = at->second;
        return {now.wakeups - before.wakeups, now.cpuSeconds - before.cpuSeconds};
    }
    // What all threads did in the window.
    ThreadCounts InWindow() const
    {
        ThreadCounts sum;
        for (const auto& entry : threads) {
            const ThreadCounts one = InWindow(entry.first);
            sum.wakeups += one.wakeups;
            sum.cpuSeconds += one.cpuSeconds;
        }
        return sum;
    }
};

std::string PerMinute(double cpuSeconds, double window)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s/min (%.3f %%)", cpuSeconds * 60 / window, 100 * cpuSeconds / window);
    return text;
}

std::string Rate(double perSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f /s", perSecond);
    return text;
}

void ReportIdle(const Watched& agent, const Watched& anchor, double window)
{
    const Sample& a = agent.last;
    const Sample& m = anchor.last;
    const auto memory = [&](const std::string& what, long ours, long anchorKiB, long limitKiB) {
        PackhallBench::Report(agent.name + " idle: " + what, PackhallBench::KiB(ours),
                              "GLib main loop " + PackhallBench::KiB(anchorKiB),
                              static_cast<double>(ours) / static_cast<double>(anchorKiB),
                              "< " + PackhallBench::KiB(limitKiB), ours < limitKiB);
    };
    memory("resident", a.residentKiB, m.residentKiB, kResidentLimitKiB);
    memory("peak resident", a.peakKiB, m.peakKiB, kPeakLimitKiB);
    memory("anonymous resident", a.anonymousKiB, m.anonymousKiB, kAnonymousLimitKiB);
    const long growth = agent.largestKiB - agent.first.residentKiB;
    PackhallBench::Report(agent.name + " idle: resident growth in the window", std::to_string(growth) + " KiB",
                          "limit " + std::to_string(kGrowthLimitKiB) + " KiB",
                          static_cast<double>(growth) / static_cast<double>(kGrowthLimitKiB),
                          "< " + std::to_string(kGrowthLimitKiB) + " KiB", growth < kGrowthLimitKiB);
    const ThreadCounts done = agent.InWindow();
    const double cpu = done.cpuSeconds;
    PackhallBench::Report(agent.name + " idle: CPU", PerMinute(cpu, window),
                          "limit " + PerMinute(kCpuLimitShare * window, window), cpu / (kCpuLimitShare * window),
                          "< 1 % of a core", cpu < kCpuLimitShare * window);
    const double wakeups = static_cast<double>(done.wakeups) / window;
    PackhallBench::Report(agent.name + " idle: wake-ups", Rate(wakeups), "limit " + Rate(kWakeupLimit),
                          wakeups / kWakeupLimit, "< " + Rate(kWakeupLimit), wakeups < kWakeupLimit);
}

// Samples the programs once a second over the window and prints what each
// did; false when /proc could not be read.
bool Measure(const std::vector<Watched*>& watched, double window, double& measured)
{
    for (Watched* w : watched) {
        w->first = Read(w->pid);
        w->Take(w->first);
    }
    const double start = PackhallBench::Now();
    while (PackhallBench::Now() - start < window) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (Watched* w : watched)
            w->Take(Read(w->pid));
    }
    measured = PackhallBench::Now() - start;
    for (Watched* w : watched) {
        w->last = Read(w->pid);
        w->Take(w->last);
        if (!w->first.ok || !w->last.ok) {
            std::fprintf(stderr, "%s: cannot read /proc\n", w->name.c_str());
            return false;
        }
        const ThreadCounts done = w->InWindow();
        std::printf("%s: resident %ld KiB (%ld KiB anonymous; first %ld, largest %ld), peak %ld KiB; "
                    "in %.1f s: CPU %.4f s, %ld wake-ups\n",
                    w->name.c_str(), w->last.residentKiB, w->last.anonymousKiB, w->first.residentKiB,
                    w->largestKiB, w->last.peakKiB, measured, done.cpuSeconds, done.wakeups);
        for (const auto& entry : w->threads) {
            const ThreadCounts one = w->InWindow(entry.first);
            std::printf("  thread %s: CPU %.4f s, %ld wake-ups\n", entry.first.c_str(), one.cpuSeconds, one.wakeups);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const double window = argc > 1 ? std::atof(argv[1]) : 60;
    const int solutions = argc > 2 ? std::atoi(argv[2]) : 300;
    PackhallBench::Environment environment;
    // As on a machine without a desktop session: no display, no session bus
    // (the root points the bus at a dead socket).
    PackhallTest::ScopedEnv noDisplay("DISPLAY", "");
    PackhallTest::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    PackhallTest::TempDir work;

    PackhallTest::CatalogueServer server;
    PackhallTest::ScopedEnv settings(Packhall::PHServerSettings::kSettingsVariable,
                                     server.WriteSettings(work.Path()).string());
    server.SetCatalogue(CatalogueDocument(solutions), kModified, kModified);
    server.SetProfile("<PackhallDocument><UserProfile><FirstName>Bench</FirstName></UserProfile></PackhallDocument>",
                      kModified, kModified);
    server.SetNews("<PackhallDocument><News><Message url=\"https://127.0.0.1/\"><title><localizedValue "
                   "locale=\"en-US\">Welcome</localizedValue></title></Message></News></PackhallDocument>");
    server.AcceptShdi("SHDI-BENCH");
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    preferences->SetHelpDeskId(L"HDI-BENCH");
    preferences->SetSHelpDeskId(L"SHDI-BENCH");
    preferences->SavePreferences();

    // Installed solutions, some of them with an update in the catalogue.
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory();
    for (int i = 0; i < kInstalled; ++i)
        PackhallTest::WriteDescriptor(installed / (Code(i * 7) + ".phdx"),
                                      {PackhallTest::CatalogueItem(Code(i * 7), i < kUpdates ? "0.9" : "1.0")});

    // The two agents from a folder of their own: the downloader and the
    // window they would start are not there.
    const fs::path bin = work / "bin";
    const fs::path balloon = PackhallTest::CopyProgram(PACKHALL_KVPHBLN, bin, "KVPHbln");
    const fs::path checker = PackhallTest::CopyProgram(PACKHALL_KVPHUPD, bin, "KVPHupd");
    // The checker starts as at log-in, without an argument; it starts the
    // menu-bar agent itself at the start of its check, and a second copy of
    // the agent ends at once, so the one that stays is looked up later.
    const pid_t balloonStart = PackhallBench::StartProgram({balloon.string()});
    Watched agent{"menu-bar agent"};
    Watched updater{"update checker", PackhallBench::StartProgram({checker.string()})};
    Watched anchor{"GLib main loop", PackhallBench::StartProgram({PACKHALL_IDLE_MAIN_LOOP})};
    const auto finish = [&](int code) {
        if (anchor.pid > 0)
            ::kill(anchor.pid, SIGTERM);
        // Every copy of the two ends, those the checker started included.
        PackhallTest::EndEveryCopy(checker);
        PackhallTest::EndEveryCopy(balloon);
        for (pid_t child : {balloonStart, updater.pid, anchor.pid})
            if (child > 0)
                ::waitpid(child, nullptr, 0);
        return code;
    };
    if (balloonStart < 0 || updater.pid < 0 || anchor.pid < 0) {
        std::fprintf(stderr, "cannot start the programs\n");
        return finish(1);
    }

    // The launch check has filled Available and rebuilt the index.
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path index = PathManager::ProvidePreferencesDirectory() / "index.txt";
    if (!PackhallTest::WaitUntil(
            [&] {
                return PackhallTest::FolderNames(available).size() >= static_cast<size_t>(solutions) &&
                       fs::exists(index);
            },
            std::chrono::seconds(120))) {
        std::fprintf(stderr, "the catalogue did not arrive: %zu descriptors in Available\n",
                     PackhallTest::FolderNames(available).size());
        return finish(1);
    }
    // Settled: the folder watches have fired and the index copy has ended.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    agent.pid = Packhall::GetPIDByProcessName(balloon);
    if (agent.pid <= 0 || ::waitpid(updater.pid, nullptr, WNOHANG) != 0) {
        std::fprintf(stderr, "an agent ended before the window\n");
        return finish(1);
    }

    std::printf("product folder: %zu descriptors in Available, %d installed (%d with an update)\n",
                PackhallTest::FolderNames(available).size(), kInstalled, kUpdates);
    double measured = 0;
    if (!Measure({&agent, &updater, &anchor}, window, measured))
        return finish(1);
    ReportIdle(agent, anchor, measured);
    ReportIdle(updater, anchor, measured);

    // The desktop case: the agent alone, on a display with the services a
    // desktop session has.
    PackhallTest::EndEveryCopy(checker);
    PackhallTest::EndEveryCopy(balloon);
    PackhallTest::VirtualDisplay display;
    if (display.Name().empty()) {
        std::printf("desktop case skipped: no Xvfb (scripts/setup installs it)\n");
        return finish(0);
    }
    PackhallTest::StandInDesktopServices services(work.Path());
    if (!services.Ready()) {
        std::fprintf(stderr, "the stand-in desktop services did not start\n");
        return finish(1);
    }
    PackhallTest::ScopedEnv onDisplay("DISPLAY", display.Name());
    PackhallTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", services.Address());
    // News waiting, so the agent posts notices (at most a few stay open).
    std::string news = "<PackhallDocument><News>";
    for (int i = 0; i < kDesktopNotices; ++i)
        news += "<Message url=\"https://127.0.0.1/" + std::to_string(i) +
            "\"><title><localizedValue locale=\"en-US\">News " + std::to_string(i) +
            "</localizedValue></title></Message>";
    PackhallTest::WriteFile(PathManager::GetNewsListPath(), news + "</News></PackhallDocument>");
    Watched desktop{"menu-bar agent, desktop", PackhallBench::StartProgram({balloon.string()})};
    if (desktop.pid <= 0 ||
        !PackhallTest::WaitUntil([&] { return services.RegisteredItems() > 0; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the agent made no status item on the desktop\n");
        return finish(1);
    }
    // The panel reads the item's menu, as it does to show it.
    const PackhallTest::SPanelMenu menu = services.ReadMenu(services.ItemServices()[0], "/MenuBar");
    if (!PackhallTest::WaitUntil([&] { return services.Shown().size() >= static_cast<size_t>(kDesktopNotices); },
                                 std::chrono::seconds(60)))
        std::fprintf(stderr, "not every notice was shown\n");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("desktop: %zu notices shown, %zu closed, %zu status items, %zu rows in its menu\n",
                services.Shown().size(), services.Closed().size(), services.RegisteredItems(), menu.rows.size());
    Watched desktopAnchor{"GLib main loop", anchor.pid};
    if (!Measure({&desktop, &desktopAnchor}, window, measured))
        return finish(1);
    ReportIdle(desktop, desktopAnchor, measured);
    ::kill(desktop.pid, SIGTERM);
    ::waitpid(desktop.pid, nullptr, 0);
    return finish(0);
}
