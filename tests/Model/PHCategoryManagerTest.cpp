// The category table read from "Categories.phdx" in the product folder.
#include "Model/PHCategoryManager.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

using namespace Packhall;
namespace fs = boost::filesystem;

using PackhallTest::W;

namespace {

class CategoriesTest : public ::testing::Test {
protected:
    // Each test starts with no category file, and TearDown removes whatever the test wrote.
    void SetUp() override
    {
        file = PathManager::GetCategoryListPath();
        ASSERT_FALSE(file.empty());
        fs::remove(file);
    }
    void TearDown() override { fs::remove(file); }

    // A code not in the table reads as empty text, which the tests compare against.
    std::wstring Category(CPHCategoryManager& table, const wchar_t* code)
    {
        return W(table.GetCategoryByIdentifier(CJXString(code)));
    }
    std::wstring Label(CPHCategoryManager& table, const wchar_t* code)
    {
        return W(table.GetLabelByIdentifier(CJXString(code)));
    }

    fs::path file;
};

// The root element's name does not matter, only the Categories list. The entry without a code is
// skipped, and of the two c entries the later one wins.
const char* const kTable = "<AnyRoot><Categories>"
                           "<DownloadItem code='a' category='cat' label='beta'/>"
                           "<DownloadItem code='b' category='only'/>"
                           "<DownloadItem category='x' label='no code'/>"
                           "<DownloadItem code='c' category='first' label='1'/>"
                           "<DownloadItem code='c' category='second' label='2'/>"
                           "</Categories></AnyRoot>";

} // namespace

TEST_F(CategoriesTest, ReadsEntries)
{
    PackhallTest::WriteFile(file, kTable);
    CPHCategoryManager table;
    EXPECT_EQ(Category(table, L"a"), L"cat");
    EXPECT_EQ(Label(table, L"a"), L"beta");
    EXPECT_EQ(Category(table, L"b"), L"only");
    // b has no label attribute, so its label reads empty.
    EXPECT_EQ(Label(table, L"b"), L"");
    EXPECT_EQ(Category(table, L"c"), L"second");
    EXPECT_EQ(Label(table, L"c"), L"2");
    // Lookup is case-sensitive: A does not find a.
    EXPECT_EQ(Category(table, L"A"), L"");
    EXPECT_EQ(Label(table, L"missing"), L"");
}

TEST_F(CategoriesTest, EmptyOrUnreadableFileKeepsTheTable)
{
    PackhallTest::WriteFile(file, kTable);
    CPHCategoryManager table;
    // An empty file leaves the table as it was.
    PackhallTest::WriteFile(file, "");
    table.Update();
    EXPECT_EQ(Label(table, L"a"), L"beta");
    PackhallTest::WriteFile(file, "<broken");
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    // Two Updates over the same broken file log only one line, and the table keeps what was read
    // before.
    table.Update();
    table.Update();
    JXLogSetSink(nullptr);
    EXPECT_EQ(Label(table, L"a"), L"beta");
    ASSERT_EQ(lines.size(), 1u); // said once for that file
    EXPECT_NE(lines[0].find(file.string() + " not read: "), std::string::npos) << lines[0];
    fs::remove(file);
    // A removed file also leaves the table as it was.
    table.Update();
    EXPECT_EQ(Label(table, L"a"), L"beta");
}

TEST_F(CategoriesTest, DocumentWithoutCategoriesEmptiesTheTable)
{
    PackhallTest::WriteFile(file, kTable);
    CPHCategoryManager table;
    // Unlike an unreadable file, a readable document without a Categories list empties the table.
    PackhallTest::WriteFile(file, "<PackhallDocument><AreaList/></PackhallDocument>");
    table.Update();
    EXPECT_EQ(Label(table, L"a"), L"");
    EXPECT_EQ(Category(table, L"c"), L"");
}

// A catalogue's list holds one entry per item: a list of as many entries as
// a category list may hold is read, and one of more leaves the table as it
// was, said once for that version of the file.
TEST_F(CategoriesTest, AListOfMoreEntriesThanAnyCatalogueHasKeepsTheTable)
{
    // Builds entries K0 up to K(entries-1), each with the given label and no category.
    const auto list = [](std::size_t entries, const std::string& label) {
        std::string text = "<PackhallDocument><Categories>";
        for (std::size_t i = 0; i < entries; ++i)
            text += "<DownloadItem code='K" + std::to_string(i) + "' label='" + label + "'/>";
        return text + "</Categories></PackhallDocument>";
    };
    // Exactly kCategories entries are read, up to the last code, K(kCategories-1).
    PackhallTest::WriteFile(file, list(SSharedFileLimits::kCategories, "kept"));
    CPHCategoryManager table;
    EXPECT_EQ(Label(table, L"K0"), L"kept");
    EXPECT_EQ(Label(table, (L"K" + std::to_wstring(SSharedFileLimits::kCategories - 1)).c_str()), L"kept");

    // One entry over makes the whole file refused: K0 keeps its old label, the extra code stays
    // unknown, and two Updates log once.
    PackhallTest::WriteFile(file, list(SSharedFileLimits::kCategories + 1, "new"));
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    table.Update();
    table.Update();
    JXLogSetSink(nullptr);
    EXPECT_EQ(Label(table, L"K0"), L"kept");
    EXPECT_EQ(Label(table, (L"K" + std::to_wstring(SSharedFileLimits::kCategories)).c_str()), L"");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.string() + " not read: "), std::string::npos) << lines[0];
}

TEST_F(CategoriesTest, OneInstance)
{
    // GetInstance returns one shared table on every call.
    EXPECT_EQ(IPHCategoryManager::GetInstance(), IPHCategoryManager::GetInstance());
}
