// The area list read from "AreaList.phdx" in the product folder.
#include "Model/AreaManager.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "support/CatalogueFiles.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::W;
namespace fs = boost::filesystem;

namespace {

class AreasTest : public ::testing::Test {
protected:
    // Each test starts with no list file at the path the manager reads, so a manager built in the
    // test sees only what that test writes; TearDown removes it again.
    void SetUp() override
    {
        file = PathManager::GetAreaListFilePath();
        ASSERT_FALSE(file.empty());
        fs::remove(file);
    }
    void TearDown() override { fs::remove(file); }

    // Writes a document whose list element is AreaList and whose entries are AreaItem elements,
    // the names the manager reads.
    void WriteAreas(const std::vector<CatalogueItem>& areas)
    {
        PackhallTest::WriteFile(file, PackhallTest::CatalogueDocument(areas, "AreaList", "AreaItem"));
    }

    fs::path file;
};

} // namespace

TEST_F(AreasTest, ReadsTheListInOrder)
{
    CAreaManager areas;
    // With no file, a new manager holds no areas rather than failing.
    EXPECT_EQ(areas.GetAreasCount(), 0u);
    // B is written first, and the third entry has an empty code, so it is dropped, leaving two. A
    // carries 1 and B carries 2 in the fifth field, and A also sorts first by code. So this case
    // shows the list is not kept in file order, without telling which of the two decides.
    WriteAreas({CatalogueItem("B", "1", "", "", "2", "Bee"), CatalogueItem("A", "", "", "", "1", "Ay"),
                CatalogueItem("", "1", "", "", "0", "No code")});
    areas.Update();
    ASSERT_EQ(areas.GetAreasCount(), 2u);
    EXPECT_EQ(W(areas.GetAreaByIdx(0)->identifier), L"A");
    EXPECT_EQ(W(areas.GetAreaByIdx(1)->identifier), L"B");
    // An index past the end, here 2 of a two-area list, yields nullptr.
    EXPECT_EQ(areas.GetAreaByIdx(2), nullptr);
    ASSERT_TRUE(areas.GetAreaByIdentifier(CJXString(L"B")));
    EXPECT_EQ(W(areas.GetAreaByIdentifier(CJXString(L"B"))->title), L"Bee");
    EXPECT_EQ(areas.GetAreaByIdentifier(CJXString(L"Z")), nullptr);
}

TEST_F(AreasTest, NewFileReplacesTheWholeList)
{
    WriteAreas({CatalogueItem("A"), CatalogueItem("B")});
    // The constructor already reads the file: two areas are there before any Update.
    CAreaManager areas;
    EXPECT_EQ(areas.GetAreasCount(), 2u);
    WriteAreas({CatalogueItem("C")});
    // Update replaces the list rather than merging, so A is gone after reading a file holding only
    // C.
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    EXPECT_EQ(areas.GetAreaByIdentifier(CJXString(L"A")), nullptr);
    EXPECT_TRUE(areas.GetAreaByIdentifier(CJXString(L"C")));
}

TEST_F(AreasTest, RewriteWithinTheSameSecondIsRead)
{
    WriteAreas({CatalogueItem("A")});
    // Both writes get the same seconds value and differ only in the third argument, so Update must
    // not judge the file unchanged by whole seconds alone.
    PackhallTest::SetFileTime(file, 1700000000, 100);
    CAreaManager areas;
    WriteAreas({CatalogueItem("B")});
    PackhallTest::SetFileTime(file, 1700000000, 200);
    areas.Update();
    EXPECT_TRUE(areas.GetAreaByIdentifier(CJXString(L"B")));
    EXPECT_EQ(areas.GetAreasCount(), 1u);
}

TEST_F(AreasTest, UnreadableOrMissingFileKeepsTheList)
{
    WriteAreas({CatalogueItem("A")});
    CAreaManager areas;
    // Text that is not XML, a document without AreaList and a missing file each leave the one area
    // read before.
    PackhallTest::WriteFile(file, "not xml");
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    PackhallTest::WriteFile(file, "<PackhallDocument><Downloads/></PackhallDocument>");
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    fs::remove(file);
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    // A readable list after those failures is read again, so a failed read does not block later
    // ones.
    WriteAreas({CatalogueItem("A"), CatalogueItem("B")});
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 2u);
}

// Something else at the list's name: a FIFO (never waited on) or a file that
// is no area list. The areas read before stay, why the list was not read is
// said once for that entry, and each area the list lacks is stood in for by
// its code until a list is read again.
TEST_F(AreasTest, AnUnreadableListIsSaidOnceAndItsMissingAreasStoodInFor)
{
    struct Case {
        const char* planted;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(file.c_str(), 0666)); }},
        {"no area list", [&] { PackhallTest::WriteFile(file, "<PackhallDocument><Downloads/></PackhallDocument>"); }},
        {"more areas than any catalogue has",
         [&] {
             std::vector<CatalogueItem> areas;
             // i runs from 0 to kAreas inclusive, writing kAreas + 1 areas, one over the limit.
             for (std::size_t i = 0; i <= SSharedFileLimits::kAreas; ++i)
                 areas.push_back(CatalogueItem("X" + std::to_string(i)));
             WriteAreas(areas);
         }},
        {"more elements than a list of its size may have",
         [&] {
             std::string many;
             // The <a/> children alone number ElementsOf(kAreaList), and the two enclosing
             // elements come on top of that.
             for (std::size_t i = 0; i < SSharedFileLimits::ElementsOf(SSharedFileLimits::kAreaList); ++i)
                 many += "<a/>";
             PackhallTest::WriteFile(file, "<PackhallDocument><AreaList>" + many + "</AreaList></PackhallDocument>");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        WriteAreas({CatalogueItem("A", "1", "", "", "5", "Ay")});
        CAreaManager areas;
        EXPECT_EQ(areas.GetStandInArea(CJXString(L"B")), nullptr); // the list was read

        // The file is removed first because mkfifo fails on a name that already exists.
        fs::remove(file);
        c.plant();
        std::vector<std::string> lines;
        // Two Updates must give exactly one log line, since the failure is said once per planted
        // entry.
        JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
        // A FIFO opened for reading blocks until a writer appears, so both Updates must end with
        // nobody writing to it.
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] {
            areas.Update();
            areas.Update();
        }, {file}));
        // The sink is reset before the asserts because its lambda captures lines, which dies at
        // the end of this iteration.
        JXLogSetSink(nullptr);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file.string() + " not read: "), std::string::npos) << lines[0];

        ASSERT_EQ(areas.GetAreasCount(), 1u);
        ASSERT_TRUE(areas.GetAreaByIdentifier(CJXString(L"A")));
        EXPECT_EQ(W(areas.GetAreaByIdentifier(CJXString(L"A"))->title), L"Ay");
        EXPECT_EQ(areas.GetStandInArea(CJXString(L"A")), nullptr);
        EXPECT_EQ(areas.GetStandInArea(CJXString()), nullptr);
        const ISolutionInfo* standIn = areas.GetStandInArea(CJXString(L"B"));
        ASSERT_TRUE(standIn);
        EXPECT_EQ(W(standIn->identifier), L"B");
        EXPECT_EQ(W(standIn->title), L"B");
        EXPECT_GT(standIn->order, areas.GetAreaByIdentifier(CJXString(L"A"))->order);
        EXPECT_EQ(areas.GetStandInArea(CJXString(L"B")), standIn);

        fs::remove(file);
        WriteAreas({CatalogueItem("A"), CatalogueItem("B")});
        areas.Update();
        EXPECT_EQ(areas.GetAreasCount(), 2u);
        EXPECT_EQ(areas.GetStandInArea(CJXString(L"C")), nullptr);
    }
}

// A catalogue has tens of areas: a list of as many as an area list may hold
// is read whole, and one of more leaves the areas read before.
TEST_F(AreasTest, AListOfMoreAreasThanAnyCatalogueHasIsNotRead)
{
    std::vector<CatalogueItem> areas;
    for (std::size_t i = 0; i < SSharedFileLimits::kAreas; ++i)
        areas.push_back(CatalogueItem("A" + std::to_string(i)));
    WriteAreas(areas);
    CAreaManager list;
    EXPECT_EQ(list.GetAreasCount(), SSharedFileLimits::kAreas);
    areas.push_back(CatalogueItem("B"));
    WriteAreas(areas);
    // One area more makes the whole file refused, not cut short: the count stays kAreas and B is
    // not found.
    list.Update();
    EXPECT_EQ(list.GetAreasCount(), SSharedFileLimits::kAreas);
    EXPECT_EQ(list.GetAreaByIdentifier(CJXString(L"B")), nullptr);
}

TEST_F(AreasTest, OneInstance)
{
    // GetInstance returns one shared manager on every call.
    EXPECT_EQ(IAreaManager::GetInstance(), IAreaManager::GetInstance());
}
