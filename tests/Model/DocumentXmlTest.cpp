// The catalogue vocabulary: every name with its exact text.
#include "Model/DocumentXml.h"

#include <gtest/gtest.h>

using namespace Packhall;

namespace {

// Pairs the address of a static name constant with the text it must hold, so the check reads the
// constant objects themselves.
struct Name {
    const CJXString* constant;
    const wchar_t* text;
};

// Some texts appear twice on purpose ("mode", "url", "code"); the second test checks that those
// constants also compare equal with CJXString's own ==.
const Name kNames[] = {
    {&DocumentXml::sRootNodeName, L"PackhallDocument"},
    {&DocumentXml::sCodeAttributeName, L"code"},
    {&DocumentXml::sDownloadsNodeName, L"Downloads"},
    {&DocumentXml::sPreselectedNodeName, L"Preselected"},
    {&DocumentXml::sDownloadItemNodeName, L"DownloadItem"},
    {&DocumentXml::sUserProfileNodeName, L"UserProfile"},
    {&DocumentXml::sFirstNameNodeName, L"FirstName"},
    {&DocumentXml::sLastNameNodeName, L"LastName"},
    {&DocumentXml::sCompanyNameNodeName, L"Company"},
    {&DocumentXml::sLoginNodeName, L"login"},
    {&DocumentXml::sPasswordNodeName, L"password"},
    {&DocumentXml::sCheckupIntervalNodeName, L"checkupInterval"},
    {&DocumentXml::sPaperSizeNodeName, L"PaperSize"},
    {&DocumentXml::sMeasurementNodeName, L"Measurement"},
    {&DocumentXml::sHelpDeskIdNodeName, L"hdi"},
    {&DocumentXml::sSecureHDIdNodeName, L"shdi"},
    {&DocumentXml::sKestrovaIdNodeName, L"KestrovaID"},
    {&DocumentXml::sUnitNodeName, L"Unit"},
    {&DocumentXml::sUnitIdAttributeName, L"id"},
    {&DocumentXml::sAreaListNodeName, L"AreaList"},
    {&DocumentXml::sAreaItemNodeName, L"AreaItem"},
    {&DocumentXml::sCategoryListNodeName, L"Categories"},
    {&DocumentXml::sCategoryAttributeNodeName, L"category"},
    {&DocumentXml::sLabelAttributeNodeName, L"label"},
    {&DocumentXml::sUserInterfaceNodeName, L"UserInterface"},
    {&DocumentXml::sNewsNodeName, L"News"},
    {&DocumentXml::sMessageNodeName, L"Message"},
    {&DocumentXml::sMessageUrlAttributeName, L"url"},
    {&DocumentXml::sCommandsNodeName, L"Commands"},
    {&DocumentXml::sModeAttributeName, L"mode"},
    {&DocumentXml::sPreselectedModeAttributeName, L"mode"},
    {&DocumentXml::sOrderAttributeName, L"order"},
    {&DocumentXml::sSolutionInfoNodeName, L"solutionInfo"},
    {&DocumentXml::sGetInfoNodeName, L"getInfo"},
    {&DocumentXml::sServerCodeAttributeName, L"identifier"},
    {&DocumentXml::sVersionAttributeName, L"version"},
    {&DocumentXml::sAreaAttributeName, L"area"},
    {&DocumentXml::sTitleNodeName, L"title"},
    {&DocumentXml::sDescriptionNodeName, L"description"},
    {&DocumentXml::sTypeAttributeName, L"type"},
    {&DocumentXml::sUrlValue, L"url"},
    {&DocumentXml::sTextValue, L"text"},
    {&DocumentXml::sXhtmlValue, L"xhtml"},
    {&DocumentXml::sLocalizedValueNodeName, L"localizedValue"},
    {&DocumentXml::sLocaleAttributeName, L"locale"},
    {&DocumentXml::sEnUsValue, L"en-US"},
    {&DocumentXml::sSilentValue, L"Silent"},
    {&DocumentXml::sPreselectedModeAutoValue, L"auto"},
    {&DocumentXml::sPreselectedModeCheckValue, L"check"},
    {&DocumentXml::sGetProfileNodeName, L"getProfile"},
    {&DocumentXml::sCancelDownloadNodeName, L"CancelDownload"},
    {&DocumentXml::sCleanAvailableNodeName, L"CleanAvailable"},
    {&DocumentXml::sBuyNodeName, L"Buy"},
    {&DocumentXml::sPriceNodeName, L"Price"},
    {&DocumentXml::sPriceCommentNodeName, L"PriceComment"},
    {&DocumentXml::sRequirementsNode, L"requirements"},
    {&DocumentXml::sItemNode, L"item"},
    {&DocumentXml::sCodeNode, L"code"},
    {&DocumentXml::sNameNode, L"name"},
    {&DocumentXml::sVerNode, L"ver"},
    {&DocumentXml::sLevelAbr, L"LevelAbr"},
};

} // namespace

TEST(DocumentXml, EveryNameHasItsText)
{
    // GetBuffer yields a pointer, so both sides are wrapped in std::wstring to compare texts
    // rather than addresses; any respelled or recased name fails here.
    for (const Name& n : kNames)
        EXPECT_EQ(std::wstring(n.constant->GetBuffer()), std::wstring(n.text));
}

TEST(DocumentXml, SharedTextsAndCaseDistinctNames)
{
    // Each pair compares two distinct constants, so changing the text of only one of them breaks
    // its pair.
    EXPECT_TRUE(DocumentXml::sModeAttributeName == DocumentXml::sPreselectedModeAttributeName);
    EXPECT_TRUE(DocumentXml::sUrlValue == DocumentXml::sMessageUrlAttributeName);
    EXPECT_TRUE(DocumentXml::sCodeAttributeName == DocumentXml::sCodeNode);
    // "title"/"description" of an item differ from the capitalised children of a direct localized value.
    EXPECT_FALSE(DocumentXml::sTitleNodeName == CJXString(L"Title"));
    // The comparison is case-sensitive: lowercase description must not equal Description.
    EXPECT_FALSE(DocumentXml::sDescriptionNodeName == CJXString(L"Description"));
}
