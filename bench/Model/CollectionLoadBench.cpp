// An item collection over a folder of 10,000 descriptors: the first load, a
// rescan when nothing changed and one after 10 files changed, against a plain
// libxml2 pass over the same files (xmllint).
#include "support/BenchReport.h"

#include "Model/PHItemsManager.h"
#include "support/CatalogueFiles.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Packhall;
namespace fs = boost::filesystem;

namespace {

const int kItems = 10000;

fs::path Descriptor(const fs::path& folder, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "C%05d.phdx", i);
    return folder / name;
}

void Write(const fs::path& folder, int i, const std::string& title)
{
    char code[16];
    std::snprintf(code, sizeof code, "C%05d", i);
    PackhallTest::WriteDescriptor(Descriptor(folder, i),
                                  {PackhallTest::CatalogueItem(code, "2.1", "Solution", "Area1", std::to_string(i),
                                                               title + code, "9.99")});
}

} // namespace

int main()
{
    PackhallBench::Environment environment;
    PackhallTest::TempDir dir;
    for (int i = 0; i < kItems; ++i)
        Write(dir.Path(), i, "Item ");

    // The anchor: libxml2 reading every file once, in one process.
    std::vector<std::string> xmllint{"xmllint", "--noout"};
    for (int i = 0; i < kItems; ++i)
        xmllint.push_back(Descriptor(dir.Path(), i).string());
    double anchor = 1e9;
    for (int run = 0; run < 3; ++run) {
        double seconds = 0;
        long peak = 0;
        if (!PackhallBench::RunProgram(xmllint, seconds, peak))
            return 1;
        anchor = std::min(anchor, seconds);
    }

    std::unique_ptr<CPHItemsManager> items;
    const double first = PackhallBench::BestOf(3, [&] {
        items = std::make_unique<CPHItemsManager>(ProductTypeAll, dir.Path());
        items->TryLoadFromDisk();
    });
    if (items->GetProductsCount() != static_cast<unsigned long>(kItems)) {
        std::fprintf(stderr, "collection holds %lu items, not %d\n", items->GetProductsCount(), kItems);
        return 1;
    }
    PackhallBench::ReportTimeWithLimit("collection first load, 10,000 files", first, "xmllint", anchor, 1.0);

    // A change notice for the folder when nothing changed.
    const double unchanged = PackhallBench::BestOf(5, [&] { items->OnDirectoryChange(nullptr); });
    PackhallBench::ReportLimit("collection rescan, nothing changed", unchanged, 0.050);

    double changed = 1e9;
    for (int run = 0; run < 5; ++run) {
        for (int i = 0; i < 10; ++i)
            Write(dir.Path(), i * 997 % kItems, "Run " + std::to_string(run) + " ");
        const double start = PackhallBench::Now();
        items->OnDirectoryChange(nullptr);
        changed = std::min(changed, PackhallBench::Now() - start);
    }
    PackhallBench::ReportLimit("collection rescan, 10 files changed", changed, 0.060);
    return 0;
}
