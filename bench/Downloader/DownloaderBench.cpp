// Download of one large package over loopback HTTPS from the project's
// catalogue server, by the real downloader agent and by the curl command-line
// tool, on the same server and file in the same run; then the share of the
// file fetched twice when the agent is killed half-way and started again.
//
//   DownloaderBench [size in MiB [runs]]    (default 1024 MiB, 3 runs)
//
// PACKHALL_BENCH_AGENT_PREFIX puts a command before the agent's (a profiler).
//
// Prints wall time, throughput and CPU time (user + system of the child
// process) of each, the medians of three runs, and their ratios; the goals
// are a throughput of at least 0.9 of curl's (the agent timed until the
// package is in Downloaded, see RunAgent), at most 1.2 times its CPU time
// and a re-download of less than 1% after the kill.
#include "Jovix/JXLocale.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"

#include "support/BenchReport.h"
#include "support/CatalogueFiles.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/FakeSecretStore.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

pid_t Spawn(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits for the child; its CPU time (user + system).
double Reap(pid_t pid)
{
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

fs::path Downloaded()
{
    return Packhall::PathManager::ProvideDownloadsDirectory();
}

void ResetQueue()
{
    for (const fs::path& folder : {Packhall::PathManager::ProvideSelectedDirectory(), Downloaded(),
                                   Packhall::PathManager::ProvideTempDirectory()})
        PackhallTest::EmptyFolder(folder);
    PackhallTest::WriteDescriptor(Packhall::PathManager::ProvideSelectedDirectory() / "BENCH.phdx",
                                  {PackhallTest::CatalogueItem("BENCH", "1.0")});
}

// The agent's time is taken until the descriptor arrives in Downloaded, that
// is until the package is there: the one-second pause the agent then takes
// before it starts the installer and ends is not part of the download (curl
// has none). Its CPU time is that of the whole process.
Measure RunAgent(const fs::path& agent)
{
    ResetQueue();
    Measure m;
    const Clock::time_point start = Clock::now();
    std::vector<std::string> command;
    if (const char* prefix = std::getenv("PACKHALL_BENCH_AGENT_PREFIX")) {
        std::istringstream words(prefix);
        for (std::string word; words >> word;)
            command.push_back(word);
    }
    command.push_back(agent.string());
    pid_t pid = Spawn(command);
    PackhallTest::WaitUntil([] { return fs::exists(Downloaded() / "BENCH.phdx"); }, std::chrono::minutes(10));
    m.wallSeconds = Seconds(start);
    m.cpuSeconds = Reap(pid);
    return m;
}

Measure RunCurl(const std::string& url, const fs::path& output)
{
    Measure m;
    const Clock::time_point start = Clock::now();
    pid_t pid = Spawn({"curl", "--http1.1", "-s", "-o", output.string(), "--cacert",
                       PackhallTest::LoopbackServer::TrustedCaFile(), url});
    m.cpuSeconds = Reap(pid);
    m.wallSeconds = Seconds(start);
    fs::remove(output);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    PackhallTest::TempRoot root;
    PackhallTest::ScopedFakeSecretStore secrets;
    PackhallTest::TempDir work;
    PackhallTest::ScopedEnv backend("SECRET_BACKEND", "file");
    PackhallTest::ScopedEnv keyring("SECRET_FILE_TEST_PATH", (work / "keyring").string());
    PackhallTest::ScopedEnv keyringPassword("SECRET_FILE_TEST_PASSWORD", "bench keyring");

    PackhallTest::CatalogueServer server;
    const fs::path settings = server.WriteSettings(work.Path());
    PackhallTest::ScopedEnv settingsEnv(Packhall::PHServerSettings::kSettingsVariable, settings.string());
    server.AcceptShdi("SHDI-BENCH");
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    preferences->SetHelpDeskId(L"HDI-BENCH");
    preferences->SetSHelpDeskId(L"SHDI-BENCH");
    preferences->SavePreferences();

    PackhallTest::CataloguePackage package;
    package.code = "BENCH";
    package.where = PackhallTest::CataloguePackage::EWhere::eRedirectSameHost;
    // The package lies on disk; the server reads it in pieces per request.
    package.file = work / "BENCH.zip";
    {
        std::ofstream out(package.file.string(), std::ios::binary);
        std::vector<unsigned long long> block(128 * 1024);
        for (size_t at = 0; at < size; at += block.size() * 8) {
            for (size_t k = 0; k < block.size(); ++k) {
                const unsigned long long i = at + k * 8;
                block[k] = (i * 0x9E3779B97F4A7C15ull) ^ (i >> 7);
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min(block.size() * 8, size - at)));
        }
    }
    // Pieces of 1 MiB, so the server's count of bytes sent follows the
    // transfer closely.
    package.chunkSize = 1024 * 1024;
    server.AddPackage(package);

    // The agent runs from a folder of its own: it starts no installer there.
    const fs::path agent = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, work / "bin", "KVPHdwnld");
    const std::string url = server.Origin() + "/packages/BENCH.zip";

    std::vector<double> agentWall, agentCpu, curlWall, curlCpu;
    for (int run = 0; run < runs; ++run) {
        Measure c = RunCurl(url, work / "curl.out");
        Measure a = RunAgent(agent);
        curlWall.push_back(c.wallSeconds);
        curlCpu.push_back(c.cpuSeconds);
        agentWall.push_back(a.wallSeconds);
        agentCpu.push_back(a.cpuSeconds);
        std::printf("run %d: curl %.2f s wall %.2f s CPU; agent %.2f s wall %.2f s CPU\n", run + 1, c.wallSeconds,
                    c.cpuSeconds, a.wallSeconds, a.cpuSeconds);
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double curlRate = mb / Median(curlWall), agentRate = mb / Median(agentWall);
    std::printf("package %lld MiB\n", mib);
    std::printf("curl:  %.0f MB/s, %.2f s CPU (median)\n", curlRate, Median(curlCpu));
    std::printf("agent: %.0f MB/s, %.2f s CPU (median)\n", agentRate, Median(agentCpu));
    std::printf("throughput ratio %.2f (goal >= 0.9), CPU ratio %.2f (goal <= 1.2)\n", agentRate / curlRate,
                Median(agentCpu) / Median(curlCpu));
    char figure[64], anchor[64];
    std::snprintf(figure, sizeof figure, "%.0f MB/s", agentRate);
    std::snprintf(anchor, sizeof anchor, "curl %.0f MB/s", curlRate);
    PackhallBench::Report("package download " + std::to_string(mib) + " MiB, throughput", figure, anchor,
                          agentRate / curlRate, "ratio >= 0.90", agentRate / curlRate >= 0.9);
    PackhallBench::ReportTime("package download " + std::to_string(mib) + " MiB, CPU time", Median(agentCpu),
                              "curl", Median(curlCpu), 1.2);

    // Killed half-way, then started again: what the server sends beyond
    // the file's size is what was fetched twice.
    ResetQueue();
    const long long before = server.Server().BodyBytesSent();
    pid_t pid = Spawn({agent.string()});
    const fs::path temp = Packhall::PathManager::ProvideTempDirectory();
    PackhallTest::WaitUntil(
        [&] {
            for (const std::string& name : PackhallTest::FolderNames(temp))
                return fs::file_size(temp / name) >= size / 2;
            return false;
        },
        std::chrono::minutes(10));
    ::kill(pid, SIGKILL);
    Reap(pid);
    pid = Spawn({agent.string()});
    PackhallTest::WaitUntil([] { return fs::exists(Downloaded() / "BENCH.phdx"); }, std::chrono::minutes(10));
    Reap(pid);
    const long long sent = server.Server().BodyBytesSent() - before;
    const double again = 100.0 * static_cast<double>(sent - static_cast<long long>(size)) / static_cast<double>(size);
    std::printf("resume after kill: %lld bytes sent for a %zu-byte file, %.3f%% fetched twice (goal < 1%%)\n", sent,
                size, again);
    char share[64];
    std::snprintf(share, sizeof share, "%.3f %%", again);
    PackhallBench::Report("fetched twice after a kill at half", share, "1 %", again / 1.0, "< 1 %", again < 1.0);
    return 0;
}
