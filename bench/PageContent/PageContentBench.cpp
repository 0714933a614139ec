// The page content on generated catalogues of 1,000, 10,000 and 100,000
// items in 40 areas, of which a fifth are installed with content folders: the
// full catalogue list page, a search filter of two words, building the search
// index and loading "index.txt". Each size runs in a process of its own (the
// collections are the process's); each figure is the best of several runs
// against its goal.
//
// Prints one "BENCH" line per figure: what, figure, anchor, ratio, goal and
// "ok" or "MISSED" (tab-separated); exits with 1 when a goal was missed.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/AreaManager.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "support/BenchReport.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace fs = boost::filesystem;
using namespace Packhall;

namespace {

// kItems and kInstalled are not const because Measure sets them for the chosen size before the
// catalogue is made and before anything reads them.
int kItems = 10000;
const int kAreas = 40;
// MakeCatalogue installs every (kItems / kInstalled)-th item, so kInstalled must be positive and
// at most kItems: at 10,000 items and 2,000 installed the step is 5.
int kInstalled = 2000;

// The goals, in seconds, for one catalogue size.
struct Goals {
    int items;
    double listPage;
    double filter;
    double searchedPage;
    double indexLoad;
};
// main matches the number after "--items" against these rows; a number with no row ends the
// process with 2.
const Goals kSizes[] = {
    {1000, 0.005, 0.001, 0.005, 0.010},
    {10000, 0.050, 0.005, 0.050, 0.100},
    {100000, 0.300, 0.030, 0.300, 1.000},
};

const char* const kWords[] = {"flow", "chart", "network", "office", "plan", "process", "business", "map",
                              "mind", "swimlane", "rack", "server", "floor", "garden", "timeline", "gantt",
                              "database", "schema", "cloud", "security", "electric", "circuit", "pipe",
                              "kitchen", "bath", "organisation", "marketing", "sales", "education", "science"};
const int kWordCount = sizeof kWords / sizeof kWords[0];

std::string Code(int i)
{
    char code[16];
    std::snprintf(code, sizeof code, "K%06d", i);
    return code;
}

std::string Title(int i)
{
    // Two words are picked from the index: i = 30 gives "flow chart Solution 30" (30 % 30 = 0, 30
    // / 30 = 1), which the two-word searches below match.
    return std::string(kWords[i % kWordCount]) + " " + kWords[(i / kWordCount) % kWordCount] + " Solution " +
           std::to_string(i);
}

void Write(const fs::path& file, const std::string& bytes)
{
    PackhallTest::WriteFile(file, bytes);
}

std::string Item(int i, const std::string& version)
{
    // Every item lies in area AREA(i % 40), has order i and carries the same single requirement.
    return "<DownloadItem code='" + Code(i) + "' version='" + version + "' type='Solution' area='AREA" +
           std::to_string(i % kAreas) + "' order='" + std::to_string(i) + "'><title><localizedValue locale='en-US'>" +
           Title(i) + "</localizedValue></title><requirements><item><code>KVORV</code><name>Kestrova Orvic</name>"
           "<ver>5.0</ver></item></requirements></DownloadItem>";
}

std::string Document(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PackhallDocument><Downloads>" + items +
           "</Downloads></PackhallDocument>";
}

// Loads a collection from one document holding all its items, which is what
// the collection reads from its folder's descriptors, without writing
// thousands of files first.
void Load(IPHItemsManager* collection, const std::string& items, const fs::path& file)
{
    Write(file, Document(items));
    // If the file does not parse, document is null and nothing is loaded; the count check in
    // Measure then reports the failure.
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(file));
    // Only a collection that is a CPHItemsManager can be loaded this way; for any other, the call
    // does nothing.
    if (auto* loaded = dynamic_cast<CPHItemsManager*>(collection); loaded && document)
        loaded->TryLoadFromPhdx(document.get(), false, false);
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
    // Every seventh item, from code K000000 on, gets the label 'beta'.
    for (int i = 0; i < kItems; i += 7)
        labels += "<DownloadItem code='" + Code(i) + "' category='c' label='beta'/>";
    Write(PathManager::GetCategoryListPath(),
          "<?xml version=\"1.0\"?><PackhallDocument><Categories>" + labels + "</Categories></PackhallDocument>");

    std::string available;
    std::string installed;
    for (int i = 0; i < kItems; ++i) {
        available += Item(i, "2.0");
        if (i % (kItems / kInstalled) != 0)
            continue;
        // Installed items are the multiples of the step; those that are also multiples of 10 get
        // 1.0 against the available 2.0, so with a step of 5 half of them are older than the
        // catalogue.
        installed += Item(i, i % 10 == 0 ? "1.0" : "2.0");
        // Each installed item gets a content folder under its own area, with a ~Index.scdx and
        // three sample files named after the next three words.
        const fs::path solution = content / ("AREA" + std::to_string(i % kAreas)) / Code(i);
        fs::create_directories(solution / "Samples");
        Write(solution / "~Index.scdx", "<SolutionContentDocument><Title>" + Title(i) +
                                            "</Title><Keywords>diagram template stencil</Keywords><Files><File>"
                                            "<Title>Sample One</Title><Description>first sample</Description>"
                                            "</File></Files></SolutionContentDocument>");
        for (int f = 0; f < 3; ++f)
            Write(solution / "Samples" / (std::string(kWords[(i + f) % kWordCount]) + " Sample.kvd"), "x");
    }
    // Both collections are loaded only after every content folder exists.
    Load(IPHAvailableManager::GetInstance(ProductTypeAll), available, content / "catalogue.xml");
    Load(IInstalledManager::GetInstance(), installed, content / "installed.xml");
}

// The processor time of the calling thread: on a machine shared with other
// work the wall time mostly measures waiting for a processor.
double ThreadTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The two minimums are kept apart, so the wall and processor figures may come from different runs.
struct Timing {
    double wall = 1e9;
    double processor = 1e9;
    void Take(double wallStart, double processorStart)
    {
        wall = std::min(wall, PackhallBench::Now() - wallStart);
        processor = std::min(processor, ThreadTime() - processorStart);
    }
};

// Each run is timed on both clocks from just before work() to just after it.
Timing BestOf(int runs, const std::function<void()>& work)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const double wall = PackhallBench::Now();
        const double processor = ThreadTime();
        work();
        best.Take(wall, processor);
    }
    return best;
}

// Judged on the processor time; the wall time is shown beside it.
bool Report(std::string what, const Timing& timing, double limit)
{
    // what is taken by value, so this suffix does not reach the caller's string.
    what += ", " + std::to_string(kItems) + " items";
    // The ratio printed is processor time over the limit, and a goal is met only when the time is
    // strictly below the limit.
    const bool met = timing.processor < limit;
    std::printf("BENCH\t%s\t%.2f ms (wall %.2f ms)\tgoal %.0f ms\t%.2f\tunder %.0f ms\t%s\n", what.c_str(),
                timing.processor * 1000, timing.wall * 1000, limit * 1000, timing.processor / limit, limit * 1000,
                met ? "ok" : "MISSED");
    return met;
}

// Declared here so main can call it; the definition follows main in the same unnamed namespace.
int Measure(const Goals& goals);

} // namespace

int main(int argc, char** argv)
{
    // In child mode, one catalogue size is measured in this process.
    if (argc == 3 && std::strcmp(argv[1], "--items") == 0) {
        for (const Goals& goals : kSizes)
            if (goals.items == std::atoi(argv[2]))
                return Measure(goals);
        return 2;
    }
    // Each size in a fresh process of this program.
    int status = 0;
    for (const Goals& goals : kSizes) {
        double seconds = 0;
        long peak = 0;
        // Each size runs as a child process of this same program, so the process-wide collections
        // start empty; any failure reported by RunProgram makes the exit status 1.
        if (!PackhallBench::RunProgram({PackhallBench::SelfPath(), "--items", std::to_string(goals.items)}, seconds,
                                       peak))
            status = 1;
    }
    return status;
}

namespace {

int Measure(const Goals& goals)
{
    kItems = goals.items;
    // A fifth of the items are installed, so the install step in MakeCatalogue is always 5.
    kInstalled = goals.items / 5;
    PackhallBench::Environment environment;
    // Line buffering makes each BENCH line go out as soon as it is printed, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PackhallTest::TempDir resources;
    fs::create_directories(resources.Path() / "Templates" / "linux");
    // The item row template with its ## placeholders is written before PACKHALL_RESOURCES_DIR
    // points at it and before any page is generated.
    Write(resources.Path() / "Templates" / "linux" / "sol_item.html",
          "<tr class='solution##sol-installed##' data-code='##sol-code##'><td class='title'>##sol-title##</td></tr>\n");
    setenv("PACKHALL_RESOURCES_DIR", resources.Str().c_str(), 1);
    PackhallTest::TempDir content;
    IPreferencesManager::GetInstance()->SetGallerinePath(CJXString::FromUTF8String((content.Str() + "/").c_str()));

    const double generated = PackhallBench::Now();
    MakeCatalogue(content.Path());
    // Areas and categories are updated after MakeCatalogue, because that is where their list files
    // are written.
    IAreaManager::GetInstance()->Update();
    IPHCategoryManager::GetInstance()->Update();
    std::printf("catalogue of %lu items, %lu installed, made and loaded in %.1f s\n",
                IPHAvailableManager::GetInstance(ProductTypeAll)->GetProductsCount(),
                IInstalledManager::GetInstance()->GetProductsCount(), PackhallBench::Now() - generated);
    if (IPHAvailableManager::GetInstance(ProductTypeAll)->GetProductsCount() != static_cast<unsigned long>(kItems)) {
        std::printf("BENCH\tcatalogue of %d items\tnot loaded\t-\t-\t-\tFAILED\n", kItems);
        return 1;
    }

    KVPHWndSearch& index = KVPHWndSearch::getInstance();
    bool met = true;
    // The index is cleared before each build, so every run builds it from empty.
    const Timing build = BestOf(3, [&] {
        index.clear();
        index.createIndex();
    });
    std::printf("BENCH\tsearch index build (content folder and catalogue titles), %d items\t%.0f ms (wall %.0f ms)\t"
                "-\t-\tno goal\tok\n",
                kItems, build.processor * 1000, build.wall * 1000);
    // Saving after the build leaves the file that the timed load reads.
    index.save();
    std::printf("index: %zu pairs, %ju bytes\n", index.size(),
                static_cast<std::uintmax_t>(fs::file_size(KVPHWndSearch::IndexFilePath())));
    met &= Report("load of index.txt", BestOf(5, [&] { index.load(); }), goals.indexLoad);

    KVPHContentListGenerator* generator = KVPHContentListGenerator::GetInstance();
    std::size_t bytes = 0;
    // bytes keeps the page size from the last run.
    met &= Report("full catalogue list page",
                  BestOf(15, [&] { bytes = generator->GetContentList("menuGallerine", "").size(); }), goals.listPage);
    std::printf("page: %zu bytes\n", bytes);

    Timing filter;
    for (int run = 0; run < 15; ++run) {
        // The list is built anew before the clocks start on each run, so only the two filterList
        // calls are timed.
        KVPHGroupedList list;
        getGallerineList(list);
        const double wall = PackhallBench::Now();
        const double processor = ThreadTime();
        index.filterList(list, "flow");
        index.filterList(list, "Chart");
        filter.Take(wall, processor);
    }
    met &= Report("search filter of two words on the catalogue list", filter, goals.filter);
    met &= Report("catalogue list page searched by two words",
                  BestOf(15, [&] { generator->GetContentList("menuGallerine", "flow chart"); }), goals.searchedPage);
    // The exit status is 1 if any goal was missed.
    return met ? 0 : 1;
}

} // namespace
