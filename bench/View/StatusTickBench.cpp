// The status manager's one-second tick over a catalogue of 10,000 items.
#include "support/BenchReport.h"

#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "View/Common/StatusManager.h"
#include "support/CatalogueFiles.h"

#include <cstdio>
#include <string>

using namespace Packhall;

int main()
{
    PackhallBench::Environment environment;
    const int kItems = 10000;
    const boost::filesystem::path available = PathManager::ProvideAvailableDirectory();
    for (int i = 0; i < kItems; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "I%05d", i);
        PackhallTest::WriteDescriptor(available / (std::string(code) + ".phdx"),
                                      {PackhallTest::CatalogueItem(code, "1.0", "Solution", "", std::to_string(i),
                                                                   std::string("Item ") + code)});
    }
    IInstalledManager::GetInstance()->TryLoadFromDisk();
    CPHAvailableManager catalogue(ProductTypeAll);
    if (catalogue.GetProductsCount() != static_cast<unsigned long>(kItems)) {
        std::fprintf(stderr, "catalogue holds %lu items, not %d\n", catalogue.GetProductsCount(), kItems);
        return 1;
    }
    CStatusManager status(&catalogue);
    // A tick is the status scan the timer runs; a change notice runs the same.
    const double tick = PackhallBench::BestOf(20, [&] { status.OnNotify(nullptr, nullptr); });
    PackhallBench::ReportLimit("status tick, 10,000 items", tick, 0.005);
    return 0;
}
