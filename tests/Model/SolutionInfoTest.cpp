// Reading catalogue item records from item elements of real documents.
#include "Model/SolutionInfo.h"

#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Packhall;

using PackhallTest::W;

namespace {

// Reads a document from text through a file, as the collections read their
// descriptors (immutable, so inner markup can be taken out).
std::unique_ptr<IJX_XMLDocument> ReadDocument(const std::string& text)
{
    // A static counter numbers the files doc1.phdx, doc2.phdx and so on across every call in the
    // process, so no two documents share a name.
    static int counter = 0;
    // The directory lives only until this function returns, so the document is created from the
    // file before the TempDir is destroyed.
    PackhallTest::TempDir dir;
    const auto path = dir / ("doc" + std::to_string(++counter) + ".phdx");
    PackhallTest::WriteFile(path, text);
    // The returned raw pointer is adopted here; callers treat an empty pointer as a failed read
    // and check it before use.
    return std::unique_ptr<IJX_XMLDocument>(IJX_XMLDocument::CreateImmutableWithContentsOfFile(path));
}

// Parses the single item of a "Downloads" section.
std::unique_ptr<ISolutionInfo> ParseItem(const std::string& item, bool tilded = false)
{
    // The item is wrapped in the root and Downloads elements because CreateWithFirstDownloadItem
    // only looks there, as FirstDownloadItemNeedsTheCatalogueStructure shows.
    auto doc = ReadDocument("<PackhallDocument><Downloads>" + item + "</Downloads></PackhallDocument>");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; the failure is recorded, nullptr comes back, and the caller's ASSERT_TRUE(info) stops
    // the test.
    EXPECT_TRUE(doc);
    if (!doc)
        return nullptr;
    // The tilded flag passes straight through and shows up as isTilded on the record.
    return std::unique_ptr<ISolutionInfo>(
        ISolutionInfo::CreateWithFirstDownloadItem(doc.get(), DocumentXml::sEnUsValue, tilded));
}

} // namespace

// The code keeps its surrounding spaces, and 'check' maps to ModeCheck. An item with no Buy
// element counts as free, and one with no description gets DescriptionNone.
TEST(SolutionInfo, ReadsAttributesOfAnItem)
{
    auto info = ParseItem("<DownloadItem code=' AB ' type='Solution' version='2.0.0.1275' area='AREA_X' "
                          "order='7' mode='check'/>",
                          true);
    ASSERT_TRUE(info);
    EXPECT_EQ(W(info->identifier), L" AB ");
    EXPECT_EQ(W(info->type), L"Solution");
    EXPECT_EQ(W(info->area), L"AREA_X");
    EXPECT_EQ(W(info->version.ToString()), L"2.0.0.1275");
    EXPECT_EQ(info->order, 7);
    EXPECT_EQ(info->preselectedMode, ISolutionInfo::ModeCheck);
    EXPECT_TRUE(info->isTilded);
    EXPECT_TRUE(info->freeItem);
    EXPECT_EQ(info->descriptionType, ISolutionInfo::DescriptionNone);
}

// Either a missing or an empty code attribute means no record at all, not a record with an empty
// identifier.
TEST(SolutionInfo, ItemWithoutCodeGivesNoRecord)
{
    EXPECT_FALSE(ParseItem("<DownloadItem type='Solution'/>"));
    EXPECT_FALSE(ParseItem("<DownloadItem code=''/>"));
}

// A missing version equals the version of empty text, sorts below "0" and prints as empty. This
// differs from the default of Create(), which is not even equal to itself.
TEST(SolutionInfo, MissingVersionIsValidWithoutParts)
{
    auto info = ParseItem("<DownloadItem code='a'/>");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->version == CVersion(CJXString(L"")));
    EXPECT_TRUE(info->version < CVersion(CJXString(L"0")));
    EXPECT_EQ(W(info->version.ToString()), L"");
}

// A non-numeric order falls back to 0. Modes match only in lower case, so 'Check' becomes
// ModeAuto. '2.6' gives 3, so the order is rounded, not truncated to 2.
TEST(SolutionInfo, OrderAndModeEdgeCases)
{
    struct Case {
        const char* attributes;
        int order;
        ISolutionInfo::Mode_t mode;
    } cases[] = {
        {"", 0, ISolutionInfo::ModeAuto},
        {"order='x' mode='Check'", 0, ISolutionInfo::ModeAuto},
        {"order='-3' mode='auto'", -3, ISolutionInfo::ModeAuto},
        {"order='2.6' mode='check'", 3, ISolutionInfo::ModeCheck},
    };
    for (const Case& c : cases) {
        auto info = ParseItem(std::string("<DownloadItem code='a' ") + c.attributes + "/>");
        ASSERT_TRUE(info) << c.attributes;
        EXPECT_EQ(info->order, c.order) << c.attributes;
        EXPECT_EQ(info->preselectedMode, c.mode) << c.attributes;
    }
}

// The cases trace the pick. With en-US present it wins, trimmed, even over earlier locales. With
// no en-US, blank values are passed over and the next one ('\n Fr\t') is trimmed to "Fr". Values
// with no locale or an empty locale are ignored, giving "". An empty en-US value still wins over
// fr.
TEST(SolutionInfo, TitleLocalePick)
{
    struct Case {
        const char* values;
        const wchar_t* title;
    } cases[] = {
        {"<localizedValue locale='de'>Deutsch</localizedValue><localizedValue locale='fr'>Fr</localizedValue>"
         "<localizedValue locale='en-US'> English </localizedValue>",
         L"English"},
        {"<localizedValue locale='de'>  </localizedValue><localizedValue locale='fr'>\n Fr\t</localizedValue>",
         L"Fr"},
        {"<localizedValue>No locale</localizedValue><localizedValue locale=''>Empty</localizedValue>", L""},
        {"<localizedValue locale='fr'>Fr</localizedValue><localizedValue locale='en-US'></localizedValue>", L""},
    };
    for (const Case& c : cases) {
        auto info = ParseItem(std::string("<DownloadItem code='a'><title>") + c.values + "</title></DownloadItem>");
        ASSERT_TRUE(info);
        EXPECT_EQ(W(info->title), c.title) << c.values;
    }
}

// The type attribute is matched case-sensitively. A url is trimmed, xhtml keeps its inner markup
// untrimmed, and a value with no locale yields DescriptionNone with empty text.
TEST(SolutionInfo, DescriptionKinds)
{
    struct Case {
        const char* values;
        ISolutionInfo::DescriptionType_t kind;
        const wchar_t* text;
    } cases[] = {
        // The first value of another locale is taken even when blank; later ones are not.
        {"<localizedValue locale='de' type='text'>  </localizedValue>"
         "<localizedValue locale='fr' type='text'>Fr</localizedValue>",
         ISolutionInfo::DescriptionText, L""},
        {"<localizedValue locale='en-US' type='url'> http://x/ </localizedValue>", ISolutionInfo::DescriptionUrl,
         L"http://x/"},
        // Another letter case is plain text: the element's own text, trimmed (the markup's text is a child's).
        {"<localizedValue locale='en-US' type='XHTML'> <b>x</b> y </localizedValue>", ISolutionInfo::DescriptionText,
         L"y"},
        {"<localizedValue locale='en-US' type='xhtml'> <b>x</b> </localizedValue>", ISolutionInfo::DescriptionXhtml,
         L" <b>x</b> "},
        {"<localizedValue locale='en-US'>\tplain\n</localizedValue>", ISolutionInfo::DescriptionText, L"plain"},
        {"<localizedValue type='text'>no locale</localizedValue>", ISolutionInfo::DescriptionNone, L""},
    };
    for (const Case& c : cases) {
        auto info = ParseItem(std::string("<DownloadItem code='a'><description>") + c.values
                              + "</description></DownloadItem>");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->descriptionType, c.kind) << c.values;
        EXPECT_EQ(W(info->description), c.text) << c.values;
    }
}

// A localizedValue directly under the item, with a non-empty locale, replaces title and
// description with its Title and Description children, untrimmed. descriptionType still comes from
// the description element (url here).
TEST(SolutionInfo, DirectLocalizedValueOverridesTitleAndDescription)
{
    auto info = ParseItem("<DownloadItem code='a'><title><localizedValue locale='en-US'>T</localizedValue></title>"
                          "<description><localizedValue locale='en-US' type='url'>u</localizedValue></description>"
                          "<localizedValue locale='x'><Title> Direct </Title><Description> D </Description>"
                          "</localizedValue></DownloadItem>");
    ASSERT_TRUE(info);
    EXPECT_EQ(W(info->title), L" Direct ");
    EXPECT_EQ(W(info->description), L" D ");
    EXPECT_EQ(info->descriptionType, ISolutionInfo::DescriptionUrl);

    // Without a locale the direct value is ignored, so the title from the title element, "T",
    // stays.
    auto noLocale = ParseItem("<DownloadItem code='a'><title><localizedValue locale='en-US'>T</localizedValue>"
                              "</title><localizedValue><Title>Direct</Title></localizedValue></DownloadItem>");
    ASSERT_TRUE(noLocale);
    EXPECT_EQ(W(noLocale->title), L"T");
}

// Any Buy element makes freeItem false, yet IsFree() holds both with a price of 9.99 and with
// none. Price and comment are trimmed.
TEST(SolutionInfo, PriceAndFreeFlag)
{
    auto priced = ParseItem("<DownloadItem code='a'><Buy><Price> 9.99 </Price><PriceComment>"
                            "<localizedValue locale='en-US'> per seat </localizedValue></PriceComment></Buy>"
                            "</DownloadItem>");
    ASSERT_TRUE(priced);
    EXPECT_FALSE(priced->freeItem);
    EXPECT_EQ(W(priced->price), L"9.99");
    EXPECT_EQ(W(priced->priceComment), L"per seat");
    EXPECT_TRUE(priced->IsFree());

    auto noPrice = ParseItem("<DownloadItem code='a'><Buy/></DownloadItem>");
    ASSERT_TRUE(noPrice);
    EXPECT_FALSE(noPrice->freeItem);
    EXPECT_EQ(W(noPrice->price), L"");
    EXPECT_TRUE(noPrice->IsFree());
}

// The requirements form a map keyed by code, so only two of five items survive. The first ORV wins
// over the later duplicate, and items with an empty or missing code are dropped. A code-only item
// is kept with an empty name.
TEST(SolutionInfo, Requirements)
{
    auto info = ParseItem("<DownloadItem code='a'><requirements>"
                          "<item><code>ORV</code><name>Orvic</name><ver>5.1</ver></item>"
                          "<item><code>ORV</code><name>Other</name><ver>9</ver></item>"
                          "<item><code></code><name>Empty code</name></item>"
                          "<item><name>No code</name></item>"
                          "<item><code>LUM</code></item>"
                          "</requirements></DownloadItem>");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->requirements.size(), 2u);
    const ISolutionInfo::ReqItem* orv = info->GetReqItemByCode(CJXString(L"ORV"));
    ASSERT_TRUE(orv);
    EXPECT_EQ(W(orv->name), L"Orvic");
    EXPECT_EQ(W(orv->version), L"5.1");
    const ISolutionInfo::ReqItem* lum = info->GetReqItemByCode(CJXString(L"LUM"));
    ASSERT_TRUE(lum);
    EXPECT_EQ(W(lum->name), L"");
    // Look-up by code is case-sensitive: "orv" finds nothing.
    EXPECT_FALSE(info->GetReqItemByCode(CJXString(L"orv")));
}

TEST(SolutionInfo, FirstDownloadItemNeedsTheCatalogueStructure)
{
    // A null document yields no record rather than a crash.
    EXPECT_FALSE(ISolutionInfo::CreateWithFirstDownloadItem(nullptr, DocumentXml::sEnUsValue, false));
    // A wrong root, an item outside Downloads and an empty Downloads each yield no record.
    for (const char* text : {"<Other><Downloads><DownloadItem code='a'/></Downloads></Other>",
                             "<PackhallDocument><Preselected><DownloadItem code='a'/></Preselected></PackhallDocument>",
                             "<PackhallDocument><Downloads/></PackhallDocument>"}) {
        auto doc = ReadDocument(text);
        ASSERT_TRUE(doc) << text;
        std::unique_ptr<ISolutionInfo> info(
            ISolutionInfo::CreateWithFirstDownloadItem(doc.get(), DocumentXml::sEnUsValue, false));
        EXPECT_FALSE(info) << text;
    }
    // Only the first DownloadItem of the section is read; later ones are skipped.
    auto doc = ReadDocument("<PackhallDocument><Downloads><DownloadItem code='first'/><DownloadItem code='second'/>"
                            "</Downloads></PackhallDocument>");
    ASSERT_TRUE(doc);
    std::unique_ptr<ISolutionInfo> info(
        ISolutionInfo::CreateWithFirstDownloadItem(doc.get(), DocumentXml::sEnUsValue, false));
    ASSERT_TRUE(info);
    EXPECT_EQ(W(info->identifier), L"first");
}

// The parameterless Create() gives an empty identifier, a version not equal to itself, order 0 and
// freeItem false.
TEST(SolutionInfo, CreateAndCopyFrom)
{
    std::unique_ptr<ISolutionInfo> empty(ISolutionInfo::Create());
    EXPECT_TRUE(empty->identifier.IsEmpty());
    EXPECT_FALSE(empty->version == empty->version); // default version is invalid
    EXPECT_EQ(empty->order, 0);
    EXPECT_FALSE(empty->freeItem);

    ISolutionInfo::Requirements_t reqs;
    // Requirements are keyed by code, with name and version in the ReqItem value.
    reqs[CJXString(L"R")] = ISolutionInfo::ReqItem{CJXString(L"n"), CJXString(L"1")};
    std::unique_ptr<ISolutionInfo> full(ISolutionInfo::Create(
        CJXString(L"id"), CVersion(CJXString(L"1.2")), CJXString(L"t"), CJXString(L"d"),
        ISolutionInfo::DescriptionXhtml, CJXString(L"Product"), CJXString(L"ar"), 4, true, ISolutionInfo::ModeCheck,
        true, CJXString(L"p"), CJXString(L"pc"), reqs));
    std::unique_ptr<ISolutionInfo> copy(ISolutionInfo::Create());
    copy->CopyFrom(full.get());
    // CopyFrom(nullptr) leaves the values already copied in place, as every check below confirms.
    copy->CopyFrom(nullptr);
    EXPECT_EQ(W(copy->identifier), L"id");
    EXPECT_TRUE(copy->version == CVersion(CJXString(L"1.2")));
    EXPECT_EQ(W(copy->title), L"t");
    EXPECT_EQ(W(copy->description), L"d");
    EXPECT_EQ(copy->descriptionType, ISolutionInfo::DescriptionXhtml);
    EXPECT_EQ(W(copy->type), L"Product");
    EXPECT_EQ(W(copy->area), L"ar");
    EXPECT_EQ(copy->order, 4);
    EXPECT_TRUE(copy->isTilded);
    EXPECT_EQ(copy->preselectedMode, ISolutionInfo::ModeCheck);
    EXPECT_TRUE(copy->freeItem);
    EXPECT_EQ(W(copy->price), L"p");
    EXPECT_EQ(W(copy->priceComment), L"pc");
    ASSERT_TRUE(copy->GetReqItemByCode(CJXString(L"R")));
    EXPECT_EQ(W(copy->GetReqItemByCode(CJXString(L"R"))->version), L"1");
}
