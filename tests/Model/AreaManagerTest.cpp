// The area list read from "AreaList.phdx" in the product folder.
#include "Model/AreaManager.h"

#include "Model/PathManager.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::W;
namespace fs = boost::filesystem;

namespace {

class AreasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = PathManager::GetAreaListFilePath();
        ASSERT_FALSE(file.empty());
        fs::remove(file);
    }
    void TearDown() override { fs::remove(file); }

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
    EXPECT_EQ(areas.GetAreasCount(), 0u);
    WriteAreas({CatalogueItem("B", "1", "", "", "2", "Bee"), CatalogueItem("A", "", "", "", "1", "Ay"),
                CatalogueItem("", "1", "", "", "0", "No code")});
    areas.Update();
    ASSERT_EQ(areas.GetAreasCount(), 2u);
    EXPECT_EQ(W(areas.GetAreaByIdx(0)->identifier), L"A");
    EXPECT_EQ(W(areas.GetAreaByIdx(1)->identifier), L"B");
    EXPECT_EQ(areas.GetAreaByIdx(2), nullptr);
    ASSERT_TRUE(areas.GetAreaByIdentifier(CJXString(L"B")));
    EXPECT_EQ(W(areas.GetAreaByIdentifier(CJXString(L"B"))->title), L"Bee");
    EXPECT_EQ(areas.GetAreaByIdentifier(CJXString(L"Z")), nullptr);
}

TEST_F(AreasTest, NewFileReplacesTheWholeList)
{
    WriteAreas({CatalogueItem("A"), CatalogueItem("B")});
    CAreaManager areas;
    EXPECT_EQ(areas.GetAreasCount(), 2u);
    WriteAreas({CatalogueItem("C")});
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    EXPECT_EQ(areas.GetAreaByIdentifier(CJXString(L"A")), nullptr);
    EXPECT_TRUE(areas.GetAreaByIdentifier(CJXString(L"C")));
}

TEST_F(AreasTest, RewriteWithinTheSameSecondIsRead)
{
    WriteAreas({CatalogueItem("A")});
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
    PackhallTest::WriteFile(file, "not xml");
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    PackhallTest::WriteFile(file, "<PackhallDocument><Downloads/></PackhallDocument>");
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    fs::remove(file);
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 1u);
    WriteAreas({CatalogueItem("A"), CatalogueItem("B")});
    areas.Update();
    EXPECT_EQ(areas.GetAreasCount(), 2u);
}

TEST_F(AreasTest, OneInstance)
{
    EXPECT_EQ(IAreaManager::GetInstance(), IAreaManager::GetInstance());
}
