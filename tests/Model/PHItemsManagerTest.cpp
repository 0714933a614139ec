// The item collection over a queue folder: reading descriptors, the "~"
// markers, reloading only what changed, order, walk and grouping by area.
#include "Model/PHItemsManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "support/CatalogueFiles.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Packhall;
using PackhallTest::CatalogueItem;
using PackhallTest::W;
namespace fs = boost::filesystem;

namespace {

struct NoTarget : IJXDirectoryWatcherCallbackTarget {
    void OnDirectoryChange(const IJXDirectoryWatcher*) override {}
};

// A collection over a fresh folder. Change notices are handed to it
// directly, with a watcher of the same folder, so each step is exact.
class ItemsTest : public ::testing::Test {
protected:
    ItemsTest()
        : items(new CPHItemsManager(ProductTypeAll, dir.Path()))
        , probe(IJXDirectoryWatcher::Create(dir.Path(), &target, 1000))
    {
    }

    void Notice() { items->OnDirectoryChange(probe.get()); }

    void Write(const std::string& name, const std::string& code, const std::string& title,
               const std::string& order = "")
    {
        CatalogueItem item;
        item.code = code;
        item.title = title;
        item.order = order;
        PackhallTest::WriteDescriptor(dir / name, {item});
    }

    std::wstring TitleOf(const std::string& code)
    {
        const ISolutionInfo* info = items->GetProductByIdentifier(CJXString(std::wstring(code.begin(), code.end())));
        return info ? W(info->title) : L"<none>";
    }

    bool TildedOf(const std::string& code)
    {
        const ISolutionInfo* info = items->GetProductByIdentifier(CJXString(std::wstring(code.begin(), code.end())));
        return info && info->isTilded;
    }

    PackhallTest::TempDir dir;
    NoTarget target;
    std::unique_ptr<CPHItemsManager> items;
    std::unique_ptr<IJXDirectoryWatcher> probe;
};

} // namespace

TEST_F(ItemsTest, MissingFolderLoadsNothing)
{
    CPHItemsManager missing(ProductTypeAll, dir / "missing");
    EXPECT_FALSE(missing.TryLoadFromDisk());
    EXPECT_EQ(missing.GetProductsCount(), 0u);
    CPHItemsManager unwatched(ProductTypeAll, CJXString(L"Downloads"), CJXString(L"DownloadItem"));
    EXPECT_FALSE(unwatched.TryLoadFromDisk());
}

TEST_F(ItemsTest, DuplicateCodesInOneDocument)
{
    CatalogueItem first{"ab", "1", "Solution", "", "", "first"};
    CatalogueItem second{"ab", "2", "Solution", "", "", "second"};
    PackhallTest::WriteDescriptor(dir / "ab.phdx", {first, second});
    EXPECT_TRUE(items->TryLoadFromDisk());
    EXPECT_EQ(TitleOf("ab"), L"first");

    fs::remove(dir / "ab.phdx");
    PackhallTest::WriteDescriptor(dir / "~ab.phdx", {first, second});
    Notice();
    EXPECT_EQ(items->GetProductsCount(), 1u);
    EXPECT_EQ(TitleOf("ab"), L"second");
    EXPECT_TRUE(TildedOf("ab"));
}

TEST_F(ItemsTest, TildedFileTakesOverUnchangedPlainFile)
{
    Write("ab.phdx", "ab", "plain");
    items->TryLoadFromDisk();
    EXPECT_FALSE(TildedOf("ab"));
    Write("~ab.phdx", "ab", "tilded");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"tilded");
    EXPECT_TRUE(TildedOf("ab"));
    EXPECT_EQ(items->GetProductsCount(), 1u);
}

TEST_F(ItemsTest, ChangedPlainFileTakesOverUnchangedTildedFile)
{
    Write("ab.phdx", "ab", "plain");
    Write("~ab.phdx", "ab", "tilded");
    items->TryLoadFromDisk();
    EXPECT_EQ(TitleOf("ab"), L"tilded"); // both new in one scan: the marker decides
    Write("ab.phdx", "ab", "plain 2");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"plain 2");
    EXPECT_FALSE(TildedOf("ab"));
}

TEST_F(ItemsTest, RemovedMarkerGivesThePlainRecordAgain)
{
    Write("ab.phdx", "ab", "plain");
    Write("~ab.phdx", "ab", "tilded");
    items->TryLoadFromDisk();
    ASSERT_TRUE(TildedOf("ab"));

    fs::remove(dir / "~ab.phdx");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"plain");
    EXPECT_FALSE(TildedOf("ab"));

    fs::remove(dir / "ab.phdx");
    Notice();
    EXPECT_EQ(items->GetProductsCount(), 0u);
}

// A marker that cannot be read (gone again since the folder was listed, or
// not a descriptor) leaves the item as its plain file has it, whether the two
// came in one scan or the marker was spoilt later.
TEST_F(ItemsTest, AMarkerThatCannotBeReadLeavesTheItemAsItsPlainFileHasIt)
{
    Write("ab.phdx", "ab", "plain");
    PackhallTest::WriteFile(dir / "~ab.phdx", "not xml");
    items->TryLoadFromDisk();
    EXPECT_EQ(TitleOf("ab"), L"plain");
    EXPECT_FALSE(TildedOf("ab"));
    fs::remove(dir / "~ab.phdx");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"plain");

    Write("~ab.phdx", "ab", "tilded");
    Notice();
    ASSERT_TRUE(TildedOf("ab"));
    PackhallTest::WriteFile(dir / "~ab.phdx", "not xml either");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"plain");
    EXPECT_FALSE(TildedOf("ab"));
    EXPECT_EQ(items->GetProductsCount(), 1u);
}

TEST_F(ItemsTest, DoubleTildedFile)
{
    Write("~~ab.phdx", "ab", "resumed");
    items->TryLoadFromDisk();
    EXPECT_EQ(TitleOf("ab"), L"resumed");
    EXPECT_TRUE(TildedOf("ab"));
    // The record follows its file: it stays while the file is there ...
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"resumed");
    // ... and goes with it.
    fs::remove(dir / "~~ab.phdx");
    Notice();
    EXPECT_EQ(items->GetProductsCount(), 0u);
}

TEST_F(ItemsTest, OnlyChangedFilesAreRead)
{
    Write("ab.phdx", "ab", "one");
    items->TryLoadFromDisk();
    std::int64_t seconds;
    long nanoseconds;
    PackhallTest::GetFileTime(dir / "ab.phdx", seconds, nanoseconds);

    // Same size, same time, same file: not read again.
    Write("ab.phdx", "ab", "two");
    PackhallTest::SetFileTime(dir / "ab.phdx", seconds, nanoseconds);
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"one");

    // A new time within the same second is a change.
    PackhallTest::SetFileTime(dir / "ab.phdx", seconds, nanoseconds == 5 ? 6 : 5);
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"two");
}

TEST_F(ItemsTest, FileReplacedWithinTheSameSecondIsRead)
{
    Write("ab.phdx", "ab", "old");
    PackhallTest::SetFileTime(dir / "ab.phdx", 1700000000, 0);
    items->TryLoadFromDisk();
    fs::remove(dir / "ab.phdx");
    Write("ab.phdx", "ab", "new title");
    PackhallTest::SetFileTime(dir / "ab.phdx", 1700000000, 0);
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"new title");
}

TEST_F(ItemsTest, ExtensionInAnyCaseAndOtherFiles)
{
    Write("AB.PHDX", "AB", "upper");
    Write("notes.txt", "x", "text file");
    fs::create_directory(dir / "sub.phdx");
    Write("sub.phdx/c.phdx", "c", "in a subfolder");
    items->TryLoadFromDisk();
    EXPECT_EQ(TitleOf("AB"), L"upper");
    EXPECT_EQ(items->GetProductsCount(), 1u);
}

TEST_F(ItemsTest, UnreadableFileIsTriedAgain)
{
    PackhallTest::WriteFile(dir / "ab.phdx", "not xml");
    EXPECT_FALSE(items->TryLoadFromDisk());
    EXPECT_EQ(items->GetProductsCount(), 0u);
    // A document without the container counts as seen and changes nothing.
    PackhallTest::WriteFile(dir / "cd.phdx", "<PackhallDocument><Other/></PackhallDocument>");
    Notice();
    EXPECT_EQ(items->GetProductsCount(), 0u);
    Write("ab.phdx", "ab", "now readable");
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"now readable");
}

TEST_F(ItemsTest, OrderIndexAndWalk)
{
    Write("c.phdx", "c", "C", "2");
    items->TryLoadFromDisk();
    Write("a.phdx", "a", "A", "5");
    Write("b.phdx", "b", "B", "2");
    Notice();
    ASSERT_EQ(items->GetProductsCount(), 3u);
    // Ascending order value, equal values in insertion order.
    EXPECT_EQ(W(items->GetProductByIdx(0)->identifier), L"c");
    EXPECT_EQ(W(items->GetProductByIdx(1)->identifier), L"b");
    EXPECT_EQ(W(items->GetProductByIdx(2)->identifier), L"a");
    EXPECT_EQ(items->GetProductByIdx(3), nullptr);

    EXPECT_EQ(items->GetNextProduct(), nullptr); // no walk started
    std::wstring walk;
    for (const ISolutionInfo* i = items->GetFirstProduct(); i; i = items->GetNextProduct())
        walk += W(i->identifier);
    EXPECT_EQ(walk, L"abc");
    EXPECT_EQ(items->GetNextProduct(), nullptr);
}

TEST_F(ItemsTest, TypeFilter)
{
    CPHItemsManager products(ProductTypeProduct, dir.Path());
    CatalogueItem product{"p", "1", "Product"};
    CatalogueItem solution{"s", "1", "Solution"};
    PackhallTest::WriteDescriptor(dir / "p.phdx", {product});
    PackhallTest::WriteDescriptor(dir / "s.phdx", {solution});
    products.TryLoadFromDisk();
    EXPECT_EQ(products.GetProductsCount(), 1u);
    EXPECT_TRUE(products.GetProductByIdentifier(CJXString(L"p")));
}

TEST_F(ItemsTest, LoadFromDocumentMergesOrReplaces)
{
    CPHItemsManager list(ProductTypeAll, CJXString(L"Downloads"), CJXString(L"DownloadItem"));
    auto read = [](const std::string& text) {
        return std::unique_ptr<IJX_XMLDocument>(IJX_XMLDocument::CreateWithContentOfString(
            CJXString(std::wstring(text.begin(), text.end()))));
    };
    auto one = read(PackhallTest::CatalogueDocument({{"a", "1"}, {"b", "1"}}));
    auto two = read(PackhallTest::CatalogueDocument({{"c", "1"}}));
    auto wrong = read("<Other><Downloads><DownloadItem code='x'/></Downloads></Other>");
    ASSERT_TRUE(one && two && wrong);
    EXPECT_TRUE(list.TryLoadFromPhdx(one.get(), false, false));
    EXPECT_TRUE(list.TryLoadFromPhdx(two.get(), true, false));
    EXPECT_EQ(list.GetProductsCount(), 3u);
    EXPECT_FALSE(list.TryLoadFromPhdx(wrong.get(), false, false));
    EXPECT_FALSE(list.TryLoadFromPhdx(nullptr, false, false));
    EXPECT_EQ(list.GetProductsCount(), 3u);
    EXPECT_TRUE(list.TryLoadFromPhdx(two.get(), false, false));
    EXPECT_EQ(list.GetProductsCount(), 1u);
}

TEST_F(ItemsTest, RecordsFromADocumentStayWhileTheirDescriptorIsThere)
{
    Write("ab.phdx", "ab", "from the file");
    Write("~ef.phdx", "ef", "marked");
    items->TryLoadFromDisk();
    // The document's records replace the files' ones; the files are known
    // and unchanged, so the next scan reads neither again.
    const std::string text = PackhallTest::CatalogueDocument(
        {CatalogueItem("ab", "1", "Solution", "", "", "document"), CatalogueItem("cd", "1", "Solution", "", "", "document"),
         CatalogueItem("ef", "1", "Solution", "", "", "document")});
    std::unique_ptr<IJX_XMLDocument> document(
        IJX_XMLDocument::CreateWithContentOfString(CJXString(std::wstring(text.begin(), text.end()))));
    ASSERT_TRUE(items->TryLoadFromPhdx(document.get(), false, false));
    Notice();
    EXPECT_EQ(TitleOf("ab"), L"document");
    EXPECT_EQ(TitleOf("cd"), L"<none>");
    EXPECT_EQ(TitleOf("ef"), L"document");
    EXPECT_EQ(items->GetProductsCount(), 2u);
    // Once its descriptor goes, so does the record.
    fs::remove(dir / "~ef.phdx");
    Notice();
    EXPECT_EQ(TitleOf("ef"), L"<none>");
    EXPECT_EQ(TitleOf("ab"), L"document");
}

TEST(ItemsIdentifier, FromFileNames)
{
    EXPECT_EQ(W(CPHItemsManager::IdentifierOfFileName("ab.phdx")), L"ab");
    EXPECT_EQ(W(CPHItemsManager::IdentifierOfFileName("~ab.phdx")), L"ab");
    EXPECT_EQ(W(CPHItemsManager::IdentifierOfFileName("~~~ab.phdx")), L"ab");
    EXPECT_EQ(W(CPHItemsManager::IdentifierOfFileName("ab.txt")), L"");
}

TEST(ItemsPathComponent, SafeNames)
{
    EXPECT_TRUE(IsSafePathComponent(CJXString(L"ab")));
    EXPECT_TRUE(IsSafePathComponent(CJXString(L"a.b")));
    for (const wchar_t* bad : {L"", L".", L"..", L"a/b", L"/", L"../x"})
        EXPECT_FALSE(IsSafePathComponent(CJXString(bad))) << bad;
}

// Grouping reads the area list of the product folder.
class GroupingTest : public ItemsTest {
protected:
    void WriteAreas(const std::vector<CatalogueItem>& areas)
    {
        PackhallTest::WriteFile(PathManager::GetAreaListFilePath(),
                                PackhallTest::CatalogueDocument(areas, "AreaList", "AreaItem"));
    }
};

TEST_F(GroupingTest, UnknownAreasWithoutSuiteArea)
{
    WriteAreas({{"AREA_B", "", "", "", "2"}, {"AREA_A", "", "", "", "1"}});
    PackhallTest::WriteDescriptor(dir / "p.phdx", {{"p", "1", "Product", "NOWHERE", "1"}});
    PackhallTest::WriteDescriptor(dir / "s.phdx", {{"s", "1", "Solution", "NOWHERE", "1"}});
    PackhallTest::WriteDescriptor(dir / "b2.phdx", {{"b2", "1", "Solution", "AREA_B", "9"}});
    PackhallTest::WriteDescriptor(dir / "b1.phdx", {{"b1", "1", "Solution", "AREA_B", "3"}});
    PackhallTest::WriteDescriptor(dir / "a.phdx", {{"a", "1", "Solution", "AREA_A", "1"}});
    items->TryLoadFromDisk();

    const IPHItemsManager::GroupedProducts_t groups = items->GetGroupedAndSortedProducts();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, nullptr);
    ASSERT_EQ(groups[0].second.size(), 1u);
    EXPECT_EQ(W(groups[0].second[0]->identifier), L"p");
    ASSERT_TRUE(groups[1].first);
    EXPECT_EQ(W(groups[1].first->identifier), L"AREA_A");
    ASSERT_TRUE(groups[2].first);
    EXPECT_EQ(W(groups[2].first->identifier), L"AREA_B");
    ASSERT_EQ(groups[2].second.size(), 2u);
    EXPECT_EQ(W(groups[2].second[0]->identifier), L"b1");
    EXPECT_EQ(W(groups[2].second[1]->identifier), L"b2");
}

TEST_F(GroupingTest, ProductsOfUnknownAreasJoinTheSuiteArea)
{
    WriteAreas({{"AREA_KVTOLLACE2", "", "", "", "5"}, {"AREA_A", "", "", "", "1"}});
    PackhallTest::WriteDescriptor(dir / "p.phdx", {{"p", "1", "Product", "NOWHERE", "1"}});
    PackhallTest::WriteDescriptor(dir / "a.phdx", {{"a", "1", "Product", "AREA_A", "1"}});
    items->TryLoadFromDisk();
    const IPHItemsManager::GroupedProducts_t groups = items->GetGroupedAndSortedProducts();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(W(groups[0].first->identifier), L"AREA_A");
    EXPECT_EQ(W(groups[1].first->identifier), L"AREA_KVTOLLACE2");
    ASSERT_EQ(groups[1].second.size(), 1u);
    EXPECT_EQ(W(groups[1].second[0]->identifier), L"p");
}

TEST_F(ItemsTest, ANameThatIsNotUtf8IsSkipped)
{
    Write("A.phdx", "A", "Alpha");
    Write("B\xFF.phdx", "B", "Beta");
    Write("~C\xFE.phdx", "C", "Gamma");
    EXPECT_TRUE(items->TryLoadFromDisk());
    EXPECT_EQ(items->GetProductsCount(), 1u);
    EXPECT_EQ(TitleOf("A"), L"Alpha");
    Write("D.phdx", "D", "Delta");
    Notice();
    EXPECT_EQ(items->GetProductsCount(), 2u);
}

// A descriptor that is no readable document (here one nested deeper than a
// document may be) is left out of the list with one log line naming it,
// however often the folder is scanned again and however many collections of
// the process read it; written anew and still unreadable, it is said again.
TEST_F(ItemsTest, ADescriptorThatCannotBeReadIsLeftOutWithOneLogLine)
{
    Write("A.phdx", "A", "Alpha");
    Write("B.phdx", "B", "Beta");
    std::string deep = "<PackhallDocument><Downloads><DownloadItem code='C' version='1'>";
    for (int i = 0; i < 3000; ++i)
        deep += "<a>";
    for (int i = 0; i < 3000; ++i)
        deep += "</a>";
    deep += "</DownloadItem></Downloads></PackhallDocument>";
    PackhallTest::WriteFile(dir / "C.phdx", deep);

    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    items->TryLoadFromDisk();
    Notice();
    CPHItemsManager other(ProductTypeAll, dir.Path());
    other.TryLoadFromDisk();
    const std::vector<std::string> first = lines;
    PackhallTest::WriteFile(dir / "C.phdx", deep + " ");
    Notice();
    JXLogSetSink(nullptr);

    EXPECT_EQ(items->GetProductsCount(), 2u);
    EXPECT_EQ(other.GetProductsCount(), 2u);
    ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(first[0].find((dir / "C.phdx").string()), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("left out"), std::string::npos) << first[0];
    EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
}

// A descriptor holds one item. A file of more items than a descriptor may
// hold would give a record of each: it is left out with one log line, while
// one of as many as it may hold is read.
TEST_F(ItemsTest, ADescriptorOfMoreItemsThanAnyHoldsIsLeftOut)
{
    const auto itemsOf = [](const std::string& code, std::size_t count) {
        std::vector<CatalogueItem> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(CatalogueItem(i == 0 ? code : code + std::to_string(i), "1"));
        return list;
    };
    PackhallTest::WriteDescriptor(dir / "D.phdx", itemsOf("D", SSharedFileLimits::kDescriptorItems));
    PackhallTest::WriteDescriptor(dir / "E.phdx", itemsOf("E", SSharedFileLimits::kDescriptorItems + 1));
    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    items->TryLoadFromDisk();
    Notice();
    JXLogSetSink(nullptr);
    EXPECT_NE(TitleOf("D"), L"<none>");
    EXPECT_EQ(TitleOf("E"), L"<none>");
    EXPECT_EQ(TitleOf("E1"), L"<none>");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find((dir / "E.phdx").string()), std::string::npos) << lines[0];
}

// Another member floods a queue folder with files at descriptor names that
// are no item documents (not XML, larger than any descriptor). Each scan
// says so in one line at most, whatever their number; scans that find them
// as they were read nothing again and say nothing; one written anew is
// told again, in that scan's one line. The items among them are listed.
TEST_F(ItemsTest, AFloodOfFilesThatAreNoDescriptorsIsToldInOneLineAScan)
{
    constexpr int kJunk = 1500;
    for (int i = 0; i < kJunk; ++i)
        PackhallTest::WriteFile(dir / ("junk" + std::to_string(i) + ".phdx"), "junk " + std::to_string(i));
    for (int i = 0; i < 20; ++i) {
        const fs::path big = dir / ("big" + std::to_string(i) + ".phdx");
        PackhallTest::WriteFile(big, "x");
        fs::resize_file(big, SSharedFileLimits::kDescriptor + 1);
    }
    // Well-formed, but no item documents: another root, no item list.
    constexpr int kOther = 100;
    for (int i = 0; i < kOther; ++i)
        PackhallTest::WriteFile(dir / ("other" + std::to_string(i) + ".phdx"),
                                i % 2 == 0 ? "<x/>" : "<PackhallDocument/>");
    Write("A.phdx", "A", "Alpha");

    std::vector<std::string> lines;
    JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
    items->TryLoadFromDisk();
    const std::size_t afterFirst = lines.size();
    for (int scan = 0; scan < 5; ++scan) {
        Write("B" + std::to_string(scan) + ".phdx", "B" + std::to_string(scan), "Beta");
        Notice();
    }
    const std::size_t afterRescans = lines.size();
    PackhallTest::WriteFile(dir / "junk7.phdx", "junk written anew");
    PackhallTest::WriteFile(dir / "junk8.phdx", "junk written anew");
    Notice();
    JXLogSetSink(nullptr);

    EXPECT_EQ(items->GetProductsCount(), 6u);
    EXPECT_EQ(TitleOf("A"), L"Alpha");
    ASSERT_EQ(afterFirst, 1u) << lines.size() << " lines, the first: " << (lines.empty() ? "" : lines.front());
    EXPECT_NE(lines[0].find(std::to_string(kJunk + 20 + kOther) + " descriptors"), std::string::npos) << lines[0];
    EXPECT_EQ(afterRescans, afterFirst) << lines.back();
    ASSERT_EQ(lines.size(), afterFirst + 1) << lines.back();
    EXPECT_NE(lines.back().find("2 descriptors"), std::string::npos) << lines.back();
}
