// The page content on a generated catalogue of 10,000 items in 40 areas, of
// which 2,000 are installed with content folders: the full catalogue list
// page, a search filter of two words, building the search index and loading
// "index.txt". Each figure is the best of several runs against its goal.
//
// Prints one "BENCH" line per figure: what, figure, anchor, ratio, goal and
// "ok" or "MISSED" (tab-separated); exits with 1 when a goal was missed.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Model/AreaManager.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale>
#include <memory>
#include <string>

namespace fs = boost::filesystem;
using namespace Packhall;

namespace {

const int kItems = 10000;
const int kAreas = 40;
const int kInstalled = 2000;

const char* const kWords[] = {"flow", "chart", "network", "office", "plan", "process", "business", "map",
                              "mind", "swimlane", "rack", "server", "floor", "garden", "timeline", "gantt",
                              "database", "schema", "cloud", "security", "electric", "circuit", "pipe",
                              "kitchen", "bath", "organisation", "marketing", "sales", "education", "science"};
const int kWordCount = sizeof kWords / sizeof kWords[0];

std::string Code(int i)
{
    char code[16];
    std::snprintf(code, sizeof code, "K%05d", i);
    return code;
}

std::string Title(int i)
{
    return std::string(kWords[i % kWordCount]) + " " + kWords[(i / kWordCount) % kWordCount] + " Solution " +
           std::to_string(i);
}

std::string Descriptor(int i, const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads><DownloadItem code='" + Code(i) +
           "' version='" + version + "' type='Solution' area='AREA" + std::to_string(i % kAreas) + "' order='" +
           std::to_string(i) + "'><title><localizedValue locale='en-US'>" + Title(i) +
           "</localizedValue></title><requirements><item><code>KVORV</code><name>Kestrova Orvic</name>"
           "<ver>5.0</ver></item></requirements></DownloadItem></Downloads></PackhallDocument>";
}

void Write(const fs::path& file, const std::string& bytes)
{
    PackhallTest::WriteFile(file, bytes);
}

void MakeCatalogue(const fs::path& content)
{
    std::string areas;
    for (int a = 0; a < kAreas; ++a)
        areas += "<AreaItem code='AREA" + std::to_string(a) + "' order='" + std::to_string(a + 1) +
                 "'><title><localizedValue locale='en-US'>Area " + std::to_string(a) +
                 "</localizedValue></title></AreaItem>";
    Write(PathManager::GetAreaListFilePath(),
          "<?xml version=\"1.0\"?><PackhallDocument><AreaList>" + areas + "</AreaList></PackhallDocument>");
    std::string labels;
    for (int i = 0; i < kItems; i += 7)
        labels += "<DownloadItem code='" + Code(i) + "' category='c' label='beta'/>";
    Write(PathManager::GetCategoryListPath(),
          "<?xml version=\"1.0\"?><PackhallDocument><Categories>" + labels + "</Categories></PackhallDocument>");

    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory();
    for (int i = 0; i < kItems; ++i) {
        Write(available / (Code(i) + ".phdx"), Descriptor(i, "2.0"));
        if (i % (kItems / kInstalled) != 0)
            continue;
        Write(installed / (Code(i) + ".phdx"), Descriptor(i, i % 10 == 0 ? "1.0" : "2.0"));
        const fs::path solution = content / ("AREA" + std::to_string(i % kAreas)) / Code(i);
        fs::create_directories(solution / "Samples");
        Write(solution / "~Index.scdx", "<SolutionContentDocument><Title>" + Title(i) +
                                            "</Title><Keywords>diagram template stencil</Keywords><Files><File>"
                                            "<Title>Sample One</Title><Description>first sample</Description>"
                                            "</File></Files></SolutionContentDocument>");
        for (int f = 0; f < 3; ++f)
            Write(solution / "Samples" / (std::string(kWords[(i + f) % kWordCount]) + " Sample.kvd"), "x");
    }
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double BestOf(int runs, const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = Now();
        work();
        best = std::min(best, Now() - start);
    }
    return best;
}

bool Report(const std::string& what, double seconds, double limit)
{
    const bool met = seconds < limit;
    std::printf("BENCH\t%s\t%.2f ms\tgoal %.0f ms\t%.2f\tunder %.0f ms\t%s\n", what.c_str(), seconds * 1000,
                limit * 1000, seconds / limit, limit * 1000, met ? "ok" : "MISSED");
    return met;
}

} // namespace

int main()
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    std::locale::global(std::locale("C.UTF-8"));
    fs::path::imbue(std::locale());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PackhallTest::TempRoot root;
    PackhallTest::TempDir resources;
    fs::create_directories(resources.Path() / "Templates" / "mac");
    Write(resources.Path() / "Templates" / "mac" / "sol_item.html",
          "<tr class='solution##sol-installed##' data-code='##sol-code##'><td class='title'>##sol-title##</td></tr>\n");
    setenv("PACKHALL_RESOURCES_DIR", resources.Str().c_str(), 1);
    PackhallTest::TempDir content;
    IPreferencesManager::GetInstance()->SetGallerinePath(CJXString::FromUTF8String((content.Str() + "/").c_str()));

    const double generated = Now();
    MakeCatalogue(content.Path());
    IAreaManager::GetInstance()->Update();
    IPHCategoryManager::GetInstance()->Update();
    IPHAvailableManager::GetInstance(ProductTypeAll)->TryLoadFromDisk();
    IInstalledManager::GetInstance()->TryLoadFromDisk();
    std::printf("catalogue of %lu items, %lu installed, made and loaded in %.1f s\n",
                IPHAvailableManager::GetInstance(ProductTypeAll)->GetProductsCount(),
                IInstalledManager::GetInstance()->GetProductsCount(), Now() - generated);

    KVPHWndSearch& index = KVPHWndSearch::getInstance();
    bool met = true;
    const double build = BestOf(3, [&] {
        index.clear();
        index.createIndex();
    });
    met &= Report("search index build (content folder and catalogue titles)", build, 1.0);
    index.save();
    std::printf("index: %zu pairs, %ju bytes\n", index.size(),
                static_cast<std::uintmax_t>(fs::file_size(KVPHWndSearch::IndexFilePath())));
    met &= Report("load of index.txt", BestOf(5, [&] { index.load(); }), 0.100);

    KVPHContentListGenerator* generator = KVPHContentListGenerator::GetInstance();
    std::size_t bytes = 0;
    met &= Report("full catalogue list page", BestOf(15, [&] { bytes = generator->GetContentList("menuGallerine", "").size(); }),
                  0.050);
    std::printf("page: %zu bytes\n", bytes);

    double filter = 1e9;
    for (int run = 0; run < 5; ++run) {
        KVPHGroupedList list;
        getGallerineList(list);
        const double start = Now();
        index.filterList(list, "flow");
        index.filterList(list, "Chart");
        filter = std::min(filter, Now() - start);
    }
    met &= Report("search filter of two words on the catalogue list", filter, 0.005);
    met &= Report("catalogue list page searched by two words",
                  BestOf(5, [&] { generator->GetContentList("menuGallerine", "flow chart"); }), 0.050);
    return met ? 0 : 1;
}
