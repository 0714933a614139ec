// The update checker applying a catalogue of 10,000 and 100,000 items: the
// server document's processor writing one descriptor per item into
// Available, each whole and on disk before the catalogue counts as applied:
// all new (the first check), unchanged (best of 2) and every item changed
// (one run). The anchor is the collection's first load of the folder it
// wrote; the goals are those of that load (1 s per 10,000 items).
//
//   bench_UpdateChecker_CatalogueApply [--items N]
#include "support/BenchReport.h"

#include "LayerProjects/PHUpdateChecker/Layer1DocumentProcessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "support/CatalogueFiles.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// A document of `items` items read as the client reads a server reply,
// keeping its source text; `version` is every item's version.
std::unique_ptr<IJX_XMLDocument> Catalogue(const fs::path& file, int items, const std::string& version)
{
    std::vector<PackhallTest::CatalogueItem> catalogue;
    for (int i = 0; i < items; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "K%06d", i);
        catalogue.emplace_back(code, version, i % 5 ? "Solution" : "Product", "Area" + std::to_string(i % 40),
                               std::to_string(i), std::string("Solution pack ") + code + " for diagrams", "19.90");
    }
    PackhallTest::WriteFile(file, PackhallTest::CatalogueDocument(catalogue));
    return std::unique_ptr<IJX_XMLDocument>(IJX_XMLDocument::CreateImmutableWithContentsOfFile(file));
}

double Apply(const IJX_XMLDocument& document)
{
    const double start = PackhallBench::Now();
    Packhall::ILayer1DocumentProcessor::GetInstance()->ProcessDocument(&document);
    return PackhallBench::Now() - start;
}

bool Measure(int items)
{
    PackhallTest::TempDir dir;
    const std::unique_ptr<IJX_XMLDocument> catalogue = Catalogue(dir / "reply.xml", items, "3.2.1");
    const std::unique_ptr<IJX_XMLDocument> changed = Catalogue(dir / "changed.xml", items, "3.2.2");
    if (!catalogue || !changed)
        return false;

    const fs::path available = Packhall::PathManager::ProvideAvailableDirectory();
    PackhallTest::EmptyFolder(available);
    // The first check writes every descriptor new; a later one finds them
    // unchanged, or (a new version of everything) replaces them all.
    const double first = Apply(*catalogue);
    const double unchanged = std::min(Apply(*catalogue), Apply(*catalogue));
    const double replaced = Apply(*changed);
    if (Packhall::ILayer1DocumentProcessor::GetInstance()->FailedWrites() != 0) {
        std::fprintf(stderr, "%u files not written\n", Packhall::ILayer1DocumentProcessor::GetInstance()->FailedWrites());
        return false;
    }

    double load = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = PackhallBench::Now();
        Packhall::CPHItemsManager collection(Packhall::ProductTypeAll, available);
        collection.TryLoadFromDisk();
        load = std::min(load, PackhallBench::Now() - start);
        if (collection.GetProductsCount() != static_cast<unsigned long>(items)) {
            std::fprintf(stderr, "Available holds %lu items, not %d\n", collection.GetProductsCount(), items);
            return false;
        }
    }
    const double limit = items / 10000.0;
    const std::string size = ", " + std::to_string(items) + " items";
    PackhallBench::ReportTimeWithLimit("catalogue applied to Available, all new" + size, first,
                                       "collection first load", load, limit);
    PackhallBench::ReportTimeWithLimit("catalogue applied to Available, unchanged" + size, unchanged,
                                       "collection first load", load, limit);
    PackhallBench::ReportTimeWithLimit("catalogue applied to Available, every item changed" + size, replaced,
                                       "collection first load", load, limit);
    PackhallTest::EmptyFolder(available);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    PackhallBench::Environment environment;
    return PackhallBench::MeasureSizes(argc, argv, {10000, 100000}, Measure);
}
