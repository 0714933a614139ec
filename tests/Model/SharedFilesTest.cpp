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
    // A document of `head`, as many entries as fit in `size` bytes (at most
    // `most` of them), and `tail`.
    const auto filled = [](std::uint64_t size, const std::string& head, const std::function<std::string(int)>& entry,
                           const std::string& tail, int most = std::numeric_limits<int>::max()) {
        std::string text = head;
        for (int i = 0; i < most; ++i) {
            const std::string next = entry(i);
            if (text.size() + next.size() + tail.size() > size)
                break;
            text += next;
        }
        return text + tail;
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
         [&] { return filled(std::uint64_t(1) << 30, areas, area, areasEnd, 400000); },
         readAreas},
        {"an area list of as many areas as fit in its limit", areaList,
         [&] { return filled(SSharedFileLimits::kAreaList, areas, [](int i) { return "<AreaItem code='A" + std::to_string(i) + "'/>"; }, areasEnd); },
         readAreas},
        {"an area list of as many elements as fit in its limit", areaList,
         [&] { return filled(SSharedFileLimits::kAreaList, areas, [](int) { return std::string("<a/>"); }, areasEnd); },
         readAreas},
        {"a category list of as many entries as fit in its limit", categoryList,
         [&] { return filled(SSharedFileLimits::kCategoryList, categories, category, categoriesEnd); },
         readCategories},
        {"a category list of as many entries as it keeps, with the longest texts", categoryList,
         [&] {
             return filled(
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
             return filled(SSharedFileLimits::kDescriptor, "<?xml version=\"1.0\"?><PackhallDocument><Downloads>",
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
