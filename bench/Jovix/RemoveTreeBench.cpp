// Removing a folder of 20,000 empty subfolders below folder descriptors (as
// the installer removes what an uninstall set aside) against `rm -rf` of the
// same tree.
#include "support/BenchReport.h"

#include "Jovix/JXSharedFolder.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <string>

namespace fs = boost::filesystem;

namespace {

constexpr int kWidth = 20000;

bool MakeTree(const fs::path& tree)
{
    boost::system::error_code error;
    fs::create_directories(tree, error);
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on a
    // literal prefixed to a temporary string.
    for (int i = 0; i < kWidth && !error; ++i)
        fs::create_directory(tree / std::string("d").append(std::to_string(i)), error);
    return !error;
}

} // namespace

int main()
{
    PackhallBench::Environment environment;
    const fs::path base = fs::temp_directory_path() / fs::unique_path("packhall-bench-%%%%%%");
    fs::create_directories(base);
    const CJXSharedFolder folder = CJXSharedFolder::Open(base);

    double ours = 1e9, rm = 1e9;
    bool complete = folder.IsOpen();
    for (int run = 0; run < 3 && complete; ++run) {
        complete = MakeTree(base / "tree");
        const double start = PackhallBench::Now();
        complete = complete && folder.RemoveTree("tree") && !fs::exists(base / "tree");
        ours = std::min(ours, PackhallBench::Now() - start);

        double seconds = 0;
        long peak = 0;
        complete = complete && MakeTree(base / "tree")
                   && PackhallBench::RunProgram({"rm", "-rf", (base / "tree").string()}, seconds, peak);
        rm = std::min(rm, seconds);
    }
    boost::system::error_code error;
    fs::remove_all(base, error);
    if (!complete) {
        std::printf("a tree could not be made or removed\n");
        return 1;
    }
    PackhallBench::ReportTime("removal of a folder of 20,000 empty subfolders", ours, "rm -rf", rm, 2.0);
    return 0;
}
