// An item collection over folders of 1,000, 10,000 and 100,000 descriptors:
// the first load, a rescan when nothing changed and one after 10 files
// changed, against a plain libxml2 pass over the same files (xmllint). The
// goals grow in proportion to the number of files from those at 10,000.
#include "support/BenchReport.h"

#include "Model/PHItemsManager.h"
#include "support/CatalogueFiles.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Packhall;
namespace fs = boost::filesystem;

namespace {

fs::path Descriptor(const fs::path& folder, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "C%06d.phdx", i);
    return folder / name;
}

void Write(const fs::path& folder, int i, const std::string& title)
{
    char code[16];
    std::snprintf(code, sizeof code, "C%06d", i);
    PackhallTest::WriteDescriptor(Descriptor(folder, i),
                                  {PackhallTest::CatalogueItem(code, "2.1", "Solution", "Area1", std::to_string(i),
                                                               title + code, "9.99")});
}

// xmllint over every file, 10,000 files to a run (the argument list has a
// limit): the sum of the runs' times, or a negative time when one failed.
double XmllintPass(const fs::path& folder, int items)
{
    double total = 0;
    for (int start = 0; start < items; start += 10000) {
        std::vector<std::string> xmllint{"xmllint", "--noout"};
        for (int i = start; i < items && i < start + 10000; ++i)
            xmllint.push_back(Descriptor(folder, i).string());
        double seconds = 0;
        long peak = 0;
        if (!PackhallBench::RunProgram(xmllint, seconds, peak))
            return -1;
        total += seconds;
    }
    return total;
}

bool Measure(int items)
{
    PackhallTest::TempDir dir;
    for (int i = 0; i < items; ++i)
        Write(dir.Path(), i, "Item ");
    const double scale = items / 10000.0;
    const std::string size = std::to_string(items) + " files";

    double anchor = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double seconds = XmllintPass(dir.Path(), items);
        if (seconds < 0)
            return false;
        anchor = std::min(anchor, seconds);
    }

    // The collection of the run before is dropped outside the timing.
    std::unique_ptr<CPHItemsManager> collection;
    double first = 1e9;
    for (int run = 0; run < 3; ++run) {
        collection.reset();
        const double start = PackhallBench::Now();
        collection = std::make_unique<CPHItemsManager>(ProductTypeAll, dir.Path());
        collection->TryLoadFromDisk();
        first = std::min(first, PackhallBench::Now() - start);
    }
    if (collection->GetProductsCount() != static_cast<unsigned long>(items)) {
        std::fprintf(stderr, "collection holds %lu items, not %d\n", collection->GetProductsCount(), items);
        return false;
    }
    PackhallBench::ReportTimeWithLimit("collection first load, " + size, first, "xmllint", anchor, 1.0 * scale);

    // A change notice for the folder when nothing changed.
    const double unchanged = PackhallBench::BestOf(5, [&] { collection->OnDirectoryChange(nullptr); });
    PackhallBench::ReportLimit("collection rescan, nothing changed, " + size, unchanged, 0.050 * scale);

    double changed = 1e9;
    for (int run = 0; run < 5; ++run) {
        for (int i = 0; i < 10; ++i)
            Write(dir.Path(), i * 997 % items, "Run " + std::to_string(run) + " ");
        const double start = PackhallBench::Now();
        collection->OnDirectoryChange(nullptr);
        changed = std::min(changed, PackhallBench::Now() - start);
    }
    PackhallBench::ReportLimit("collection rescan, 10 files changed, " + size, changed, 0.060 * scale);
    return true;
}

} // namespace

// "--items N" measures one size.
int main(int argc, char** argv)
{
    PackhallBench::Environment environment;
    return PackhallBench::MeasureSizes(argc, argv, {1000, 10000, 100000}, Measure);
}
