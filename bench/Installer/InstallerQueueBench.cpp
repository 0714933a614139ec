// The installer's pass over an uninstall queue flooded with files that are
// no item's: 20,000 files at descriptor names that are no document and
// 20,000 at other names beside one queued uninstall. The installer program
// KVPHinst is started on that queue and timed to its end, against "find
// -delete" of the same descriptor-named files (one listing, one removal
// each), in the same run. The goal is a fixed limit: the pass reads the
// folder a few times, not once for each of its entries.
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/BenchReport.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

constexpr int kJunk = 20000;
constexpr double kLimitSeconds = 10.0;

bool WriteText(const fs::path& file, const std::string& text)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

bool Flood(const fs::path& queue)
{
    for (int i = 0; i < kJunk; ++i)
        if (!WriteText(queue / ("junk" + std::to_string(i) + ".phdx"), "junk")
            || !WriteText(queue / ("junk" + std::to_string(i) + ".dat"), "junk"))
            return false;
    return true;
}

bool Run(const std::vector<std::string>& arguments, double& seconds)
{
    long peak = 0;
    return PackhallBench::RunProgram(arguments, seconds, peak);
}

} // namespace

int main()
{
    PackhallBench::Environment environment;
    fs::path queue;
    if (!Packhall::GetInstallerFolder(Packhall::EInstallerFolder_t::Uninstall, queue)) {
        std::fprintf(stderr, "no uninstall queue\n");
        return 1;
    }
    const char* system = std::getenv("PACKHALL_SYSTEM_ROOT");
    const fs::path content = fs::path(system ? system : "/") / "var/lib/Kestrova Gallerine";
    fs::create_directories(content / "AREA1" / "BENCH");
    WriteText(content / "AREA1" / "BENCH" / "file.txt", "installed");

    double anchor = 0;
    if (!Flood(queue) || !Run({"/usr/bin/find", queue.string(), "-name", "*.phdx", "-delete"}, anchor)) {
        std::fprintf(stderr, "cannot flood the queue or run find\n");
        return 1;
    }
    double figure = 0;
    const bool ok = Flood(queue)
        && WriteText(queue / "BENCH.phdx",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads><DownloadItem "
                     "code=\"BENCH\" type=\"Solution\" area=\"AREA1\"/></Downloads></PackhallDocument>")
        && Run({PACKHALL_KVPHINST}, figure) && !fs::exists(content / "AREA1" / "BENCH");
    if (!ok) {
        std::fprintf(stderr, "the installer's run failed or left the queued uninstall\n");
        return 1;
    }
    std::printf("installer pass over %d junk descriptors and %d other files: %.2f s; find -delete: %.2f s\n", kJunk,
                kJunk, figure, anchor);
    PackhallBench::ReportTimeWithLimit("installer pass, uninstall queue of 40,000 entries (20,000 junk descriptors)",
                                       figure, "find -delete of the junk", anchor, kLimitSeconds);
    return 0;
}
