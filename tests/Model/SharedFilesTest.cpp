// The model's readers of the shared product folder: each refuses a file larger
// than any real one with one log line, and none follows, waits on or changes
// what another member of the group plants at a path it reads.
#include "Model/SharedFiles.h"

#include "Jovix/JXLog.h"
#include "Model/AreaManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "View/Common/StatusManager.h"
#include "support/CatalogueFiles.h"
#include "support/MemoryRise.h"
#include "support/OtherUser.h"
#include "support/HashFlood.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::EPlanted;
namespace fs = boost::filesystem;

namespace {

// The log lines written while it lives.
class LogLines {
public:
    LogLines()
    {
        JXLogSetSink([this](EJXLogLevel, const std::string& line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        });
    }
    ~LogLines() { JXLogSetSink(nullptr); }

    std::size_t Naming(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t count = 0;
        for (const std::string& line : m_lines)
            count += line.find(part) != std::string::npos;
        return count;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A document holding an item, an area and a category of the code, so that
// each reader finds its part in it.
std::string Document(const std::string& code, std::size_t padding = 0)
{
    const CatalogueItem item(code, "1.0", "Solution", "", "1", "title of " + code);
    return "<?xml version=\"1.0\"?><PackhallDocument>" + std::string(padding, ' ') + "<Downloads>" + item.Xml() +
           "</Downloads><AreaList>" + item.Xml("AreaItem") + "</AreaList><Categories><DownloadItem code='" + code +
           "' category='cat-" + code + "'/></Categories></PackhallDocument>";
}

bool InCollection(CPHItemsManager& items, const std::string& code)
{
    return items.GetProductByIdentifier(CJXString::FromUTF8String(code.c_str())) != nullptr;
}

// One reader: the file it reads, how it (re)reads it, and whether the code's
// entry was taken in.
struct SReader {
    const char* name;
    std::function<fs::path()> file;
    std::uint64_t limit;
    std::function<bool(const std::string& code)> read;
};

// A document of `head`, as many entries as fit in `size` bytes (at most
// `most` of them), and `tail`.
std::string Filled(std::uint64_t size, const std::string& head, const std::function<std::string(int)>& entry,
                   const std::string& tail, int most = std::numeric_limits<int>::max())
{
    std::string text = head;
    for (int i = 0; i < most; ++i) {
        const std::string next = entry(i);
        if (text.size() + next.size() + tail.size() > size)
            break;
        text += next;
    }
    return text + tail;
}

} // namespace

TEST(SharedFilesTest, EachReaderRefusesAFileLargerThanAnyRealOneWithOneLogLine)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    CPHItemsManager items(ProductTypeAll, available);
    CAreaManager areas;
    CPHCategoryManager categories;
    const SReader readers[] = {
        {"a descriptor of a queue", [&] { return available / "big.phdx"; }, SSharedFileLimits::kDescriptor,
         [&](const std::string& code) {
             items.OnDirectoryChange(nullptr);
             return InCollection(items, code);
         }},
        {"the area list", [] { return PathManager::GetAreaListFilePath(); }, SSharedFileLimits::kAreaList,
         [&](const std::string& code) {
             areas.Update();
             return areas.GetAreaByIdentifier(CJXString::FromUTF8String(code.c_str())) != nullptr;
         }},
        {"the category list", [] { return PathManager::GetCategoryListPath(); }, SSharedFileLimits::kCategoryList,
         [&](const std::string& code) {
             categories.Update();
             return !categories.GetCategoryByIdentifier(CJXString::FromUTF8String(code.c_str())).IsEmpty();
         }},
    };
    for (const SReader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const fs::path file = reader.file();
        PackhallTest::WriteFile(file, Document("big", reader.limit));
        {
            LogLines log;
            // Read twice: the file is refused, and said so once.
            EXPECT_FALSE(reader.read("big"));
            EXPECT_FALSE(reader.read("big"));
            EXPECT_EQ(1u, log.Naming(file.filename().string()));
        }
        // A file of a real size is read.
        PackhallTest::WriteFile(file, Document("real", 1000));
        EXPECT_TRUE(reader.read("real"));
        fs::remove(file);
    }
}

// A member may put at a shared name every user's programs read a file of
// any content, as large as its reader takes: what reading it costs a program
// stays within a few tens of MB (measured in a child of its own, against a
// generous bound), whether the file is taken or refused. The area list of
// 400,000 areas a member once renamed into place, and for each reader the
// costliest files it may meet: as many entries as fit in its limit, as many
// elements, as many entries as it keeps with the longest texts.
TEST(SharedFilesTest, AMembersFileCostsAReaderAFewTensOfMBAtMost)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path areaList = PathManager::GetAreaListFilePath();
    const fs::path categoryList = PathManager::GetCategoryListPath();
    const auto readAreas = [] { CAreaManager areas; };
    const auto readCategories = [] { CPHCategoryManager categories; };
    const auto readDescriptors = [&] {
        CPHItemsManager items(ProductTypeAll, available);
        items.TryLoadFromDisk();
    };
    const std::string areas = "<?xml version=\"1.0\"?><PackhallDocument><AreaList>";
    const std::string areasEnd = "</AreaList></PackhallDocument>";
    const std::string categories = "<?xml version=\"1.0\"?><PackhallDocument><Categories>";
    const std::string categoriesEnd = "</Categories></PackhallDocument>";
    const auto area = [](int i) {
        const std::string n = std::to_string(i);
        return "<AreaItem code='AREA" + n + "' order='" + n + "'><title><localizedValue locale='en-US'>Area " + n +
               "</localizedValue></title></AreaItem>";
    };
    const auto category = [](int i) {
        char code[32];
        std::snprintf(code, sizeof code, "K%07d", i);
        return std::string("<DownloadItem code='") + code + "' category='c' label='beta'/>";
    };
    // As many entries as the list may hold, each as long as they all fit.
    const std::size_t longLabel = (SSharedFileLimits::kCategoryList - categories.size() - categoriesEnd.size()) /
                                      SSharedFileLimits::kCategories -
                                  category(0).size() + 4;
    struct Case {
        const char* file;
        fs::path path;
        std::function<std::string()> bytes;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"an area list of 400,000 areas (52 MB)", areaList,
         [&] { return Filled(std::uint64_t(1) << 30, areas, area, areasEnd, 400000); },
         readAreas},
        {"an area list of as many areas as fit in its limit", areaList,
         [&] { return Filled(SSharedFileLimits::kAreaList, areas, [](int i) { return "<AreaItem code='A" + std::to_string(i) + "'/>"; }, areasEnd); },
         readAreas},
        {"an area list of as many elements as fit in its limit", areaList,
         [&] { return Filled(SSharedFileLimits::kAreaList, areas, [](int) { return std::string("<a/>"); }, areasEnd); },
         readAreas},
        {"a category list of as many entries as fit in its limit", categoryList,
         [&] { return Filled(SSharedFileLimits::kCategoryList, categories, category, categoriesEnd); },
         readCategories},
        {"a category list of as many entries as it keeps, with the longest texts", categoryList,
         [&] {
             return Filled(
                 SSharedFileLimits::kCategoryList, categories,
                 [&](int i) {
                     std::string entry = category(i);
                     return entry.replace(entry.find("beta"), 4, std::string(longLabel, 'x'));
                 },
                 categoriesEnd, static_cast<int>(SSharedFileLimits::kCategories));
         },
         readCategories},
        {"a descriptor of as many items as fit in its limit", available / "big.phdx",
         [&] {
             return Filled(SSharedFileLimits::kDescriptor, "<?xml version=\"1.0\"?><PackhallDocument><Downloads>",
                           [](int i) { return "<DownloadItem code='X" + std::to_string(i) + "'/>"; },
                           "</Downloads></PackhallDocument>");
         },
         readDescriptors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PackhallTest::WriteFile(c.path, c.bytes());
        const PackhallTest::SMemoryRise rise = PackhallTest::MemoryRiseOf(c.read, PackhallTest::FewTensOfMiB());
        EXPECT_TRUE(rise.finished) << "ended at " << rise.peakKiB << " KiB";
        EXPECT_LE(rise.peakKiB, PackhallTest::FewTensOfMiB());
        fs::remove(c.path);
    }
}

// What a member writes into a shared list costs a reader about what an
// ordinary file of its size costs, whatever its shape: codes that the C++
// library's fixed hash puts in one place (and look-ups of others of that
// hash), one element of thousands of attributes, hundreds of thousands of
// different names, a document type that declares thousands of values. Each
// is timed against an ordinary file of the same size, in one process, the
// quickest of three runs of each; without bounds such files cost a reader
// hundreds of times as much, growing with the square of their size.
TEST(SharedFilesTest, AMembersFileCostsAReaderAboutWhatAnOrdinaryOneOfItsSizeCosts)
{
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path categoryList = PathManager::GetCategoryListPath();
    const std::string categories = "<?xml version=\"1.0\"?><PackhallDocument><Categories>";
    const std::string categoriesEnd = "</Categories></PackhallDocument>";
    constexpr std::size_t kCodes = 40000;
    const std::vector<std::string> crafted = PackhallTest::TextsOfOneStdHash(kCodes + 1000);
    ASSERT_TRUE(PackhallTest::ShareOneStdHash(crafted));
    // Codes of the crafted codes' length, numbered; those of `other` are in
    // no list.
    const auto ordinaryCode = [&](int i, char other = 'K') {
        return PackhallTest::NumberedText(static_cast<std::size_t>(i), crafted[0].size(), other);
    };
    const auto entry = [](const std::string& code) {
        return "<DownloadItem code='" + code + "' category='c' label='beta'/>";
    };
    std::vector<CJXString> craftedOthers, ordinaryOthers;
    for (std::size_t i = kCodes; i < crafted.size(); ++i) {
        craftedOthers.push_back(CJXString::FromUTF8String(crafted[i].c_str()));
        ordinaryOthers.push_back(CJXString::FromUTF8String(ordinaryCode(static_cast<int>(i), 'Q').c_str()));
    }
    const auto readCategories = [&](bool craftedList) {
        CPHCategoryManager table;
        for (const CJXString& code : craftedList ? craftedOthers : ordinaryOthers)
            EXPECT_TRUE(table.GetLabelByIdentifier(code).IsEmpty());
    };
    const auto readDescriptors = [&](bool) {
        CPHItemsManager items(ProductTypeAll, available);
        items.TryLoadFromDisk();
    };
    const auto ordinaryList = [&](std::size_t size) {
        return Filled(size, categories, [&](int i) { return entry(ordinaryCode(i)); }, categoriesEnd);
    };
    const auto ordinaryDescriptor = [](std::size_t size) {
        return Filled(size, "<?xml version=\"1.0\"?><PackhallDocument><Downloads><DownloadItem code='D'><description>",
                      [](int i) { return "<localizedValue locale='l" + std::to_string(i % 50) + "'>text</localizedValue>"; },
                      "</description></DownloadItem></Downloads></PackhallDocument>");
    };
    // The part of a start tag or declaration made of `count` pieces.
    const auto pieces = [](int count, const std::function<std::string(int)>& piece) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece(i);
        return text;
    };
    const auto attribute = [](int i) { return " a" + std::to_string(i) + "=''"; };

    struct Case {
        const char* file;
        fs::path path;
        std::string crafted;
        std::function<std::string(std::size_t size)> ordinary;
        std::function<void(bool crafted)> read;
    };
    const Case cases[] = {
        {"a category list of 40,000 codes of one std::hash", categoryList,
         categories + pieces(kCodes, [&](int i) { return entry(crafted[i]); }) + categoriesEnd, ordinaryList,
         readCategories},
        {"a category list of an element of 20,000 attributes", categoryList,
         categories + "<DownloadItem code='K'" + pieces(20000, attribute) + "/>" + categoriesEnd, ordinaryList,
         readCategories},
        {"a category list of 400,000 different element names", categoryList,
         categories + pieces(400000, [](int i) { return "<e" + std::to_string(i) + "/>"; }) + categoriesEnd,
         ordinaryList, readCategories},
        {"a category list whose document type declares 20,000 values", categoryList,
         "<!DOCTYPE PackhallDocument [<!ATTLIST DownloadItem kind (" +
             pieces(20000, [](int i) { return "v" + std::to_string(i) + "|"; }) + "w) 'w'>]>" +
             categories.substr(categories.find("?>") + 2) + entry("K") + categoriesEnd,
         ordinaryList, readCategories},
        {"a descriptor of an element of 20,000 attributes", available / "big.phdx",
         "<?xml version=\"1.0\"?><PackhallDocument><Downloads><DownloadItem code='D'" + pieces(20000, attribute) +
             "/></Downloads></PackhallDocument>",
         ordinaryDescriptor, readDescriptors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string ordinary = c.ordinary(c.crafted.size());
        const PackhallTest::STimeRatio time = PackhallTest::TimeRatioOf(
            [&] { c.read(true); }, [&] { c.read(false); }, 3,
            [&](bool craftedNext) { PackhallTest::WriteFile(c.path, craftedNext ? c.crafted : ordinary); });
        EXPECT_LE(time.Ratio(), 10) << c.crafted.size() << " bytes: " << time.crafted << " s against "
                                    << time.ordinary << " s for " << ordinary.size() << " ordinary bytes";
        fs::remove(c.path);
    }
}

TEST(SharedFilesTest, NoReaderFollowsWaitsOnOrChangesAPlantedEntry)
{
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "secret.phdx", Document("secret"));
    const fs::path product = PathManager::ProvidePackhallDirectory();
    const fs::path available = PathManager::ProvideAvailableDirectory();
    const fs::path temp = PathManager::ProvideTempDirectory();
    for (const fs::path& folder : {product, PathManager::ProvideListsDirectory(), available, temp})
        PackhallTest::ShareFolder(folder);
    CStatusManager status(nullptr);

    // Each read by a reader of its own, as a program starting then.
    const SReader readers[] = {
        {"a descriptor of a queue", [&] { return available / "secret.phdx"; }, 0,
         [&](const std::string& code) {
             CPHItemsManager items(ProductTypeAll, available);
             items.TryLoadFromDisk();
             return InCollection(items, code);
         }},
        {"the area list", [] { return PathManager::GetAreaListFilePath(); }, 0,
         [&](const std::string& code) {
             return CAreaManager().GetAreaByIdentifier(CJXString::FromUTF8String(code.c_str())) != nullptr;
         }},
        {"the category list", [] { return PathManager::GetCategoryListPath(); }, 0,
         [&](const std::string& code) {
             return !CPHCategoryManager().GetCategoryByIdentifier(CJXString::FromUTF8String(code.c_str())).IsEmpty();
         }},
        {"a partial download", [&] { return temp / "secret.400.1.tmp"; }, 0,
         [&](const std::string& code) { return status.GetProgress(CJXString::FromUTF8String(code.c_str())) >= 0; }},
    };
    for (const SReader& reader : readers) {
        for (EPlanted what : PackhallTest::kEveryPlanted) {
            SCOPED_TRACE(std::string(reader.name) + ", " + PackhallTest::PlantedName(what));
            const fs::path at = reader.file();
            ASSERT_TRUE(PackhallTest::Plant(what, at, victim));
            bool taken = false;
            EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { taken = reader.read("secret"); }, {at}));
            // A second name of the file is the file itself: read as any file
            // of the folder, never changed.
            if (what != EPlanted::HardLink) {
                EXPECT_FALSE(taken);
            }
            EXPECT_TRUE(PackhallTest::StillPlanted(what, at, victim));
            fs::remove(at);
        }
    }

    // A link in place of a queue folder is not listed through.
    fs::create_directory(home / "folder");
    fs::copy_file(victim.file, home / "folder" / "secret.phdx");
    fs::remove_all(available);
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] { return ::symlink((home / "folder").c_str(), available.c_str()) == 0; }));
    CPHItemsManager linked(ProductTypeAll, available);
    linked.TryLoadFromDisk();
    EXPECT_FALSE(InCollection(linked, "secret"));
}
