// The page templates as the build lays them beside the programs: every file
// native code names, the placeholders it fills, the page functions it calls,
// the menu ids the list generator knows, and the built-in thumbnails of the
// template package.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHResources.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSolutionContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

class PageTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR, 1); }
    void TearDown() override { unsetenv("PACKHALL_RESOURCES_DIR"); }

    static std::string Template(int id)
    {
        std::optional<std::string> text = LoadResourceFile(RES_ID(id));
        EXPECT_TRUE(text) << RES_ID(id);
        return text.value_or(std::string());
    }
};

// The number of parameters of the top-level function name, -1 when the
// script does not define it.
int ParameterCount(const std::string& script, const std::string& name)
{
    const std::string head = "function " + name + "(";
    std::size_t at = script.rfind(head, 0) == 0 ? 0 : script.find("\n" + head);
    if (at == std::string::npos)
        return -1;
    at = script.find('(', at) + 1;
    const std::size_t end = script.find(')', at);
    if (end == std::string::npos)
        return -1;
    const std::string params = script.substr(at, end - at);
    if (params.find_first_not_of(" ") == std::string::npos)
        return 0;
    return 1 + static_cast<int>(std::count(params.begin(), params.end(), ','));
}

} // namespace

TEST_F(PageTemplatesTest, EveryNumberedTemplateIsThere)
{
    for (int id = kResHead; id <= kResPlatformCss; ++id) {
        std::string text;
        EXPECT_TRUE(LoadBinaryResource(RES_ID(id), text)) << RES_ID(id);
        EXPECT_FALSE(text.empty()) << RES_ID(id);
    }
}

TEST_F(PageTemplatesTest, PlaceholdersAreWhereNativeCodeFillsThem)
{
    const std::pair<int, std::vector<const char*>> placeholders[] = {
        {kResBody, {"##m_col##", "##b_col##", "##s_col##"}},
        {kResSolutionItem, {"##sol-code##", "##sol-title##", "##sol-installed##"}},
        {kResGetContent, {"##tiled_and_listed_content##", "##desc_content##"}},
    };
    for (const auto& [id, names] : placeholders) {
        const std::string text = Template(id);
        for (const char* name : names)
            EXPECT_NE(text.find(name), std::string::npos) << RES_ID(id) << " lacks " << name;
    }
    // The row mark is appended to the row's class list; the code sits in a
    // data attribute, never in script.
    EXPECT_NE(Template(kResSolutionItem).find("class=\"sol-item##sol-installed##\" data-code=\"##sol-code##\""),
              std::string::npos);
}

TEST_F(PageTemplatesTest, PageFunctionsAreDefinedWithTheirParameters)
{
    const std::string script = Template(kResScript);
    const std::pair<const char*, int> functions[] = {
        {"parseCommand", 1},
        {"ConnectionStatusChanged", 0},
        {"onResize", 2},
        {"on_preferences_sync_success", 0},
        {"on_preferences_sync_failed", 1},
        {"AvailableProductsDidLoadFromDisk", 0},
        {"OnUpdate_Done", 0},
        {"OnUpdate_NotMade", 1},
        {"eventProgressDownloading", 2},
        {"eventReadyForInstall", 1},
        {"eventInstalled", 1},
        {"onUninstallItem", 1},
        {"onCancelUninstallItem", 1},
        {"OpenExtUrl", 1},
    };
    for (const auto& [name, count] : functions)
        EXPECT_EQ(ParameterCount(script, name), count) << name;
    EXPECT_EQ(ParameterCount(script, "noSuchFunction"), -1);
}

TEST_F(PageTemplatesTest, MainPageIsCompleteAndSelfContained)
{
    const std::optional<std::string> page =
        KVPHPageRouter("https://site.test/", KVPHPageServices::WithPlatformServices()).MainPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rfind("<html><head>", 0), 0u);
    EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_EQ(page->find("##"), std::string::npos) << "a placeholder was left";
    for (const char* link : {"href=\"styles.css\"", "href=\"content.css\"", "href=\"platform.css\"",
                             "src=\"js/script.js\""})
        EXPECT_NE(page->find(link), std::string::npos) << link;
    // The list generator's menu ids, and the list column's container.
    for (const char* id : {"menuKestrova", "menuGallerine", "menuKV", "menuLUM", "menuSAN", "menuUpdates",
                           "menuInstalled", "sol_list_box", "search"})
        EXPECT_NE(page->find(std::string("id=\"") + id + "\""), std::string::npos) << id;

    // Nothing is fetched from elsewhere: no absolute addresses in the pages,
    // styles or script (XML namespaces of inline drawings aside).
    for (int id : {kResHead, kResBody, kResLeftMenu, kResMiddle, kResRight, kResSolutionItem, kResContentCss,
                   kResStylesCss, kResScript, kResGetContent, kResErrorOpenUrl, kResPlatformCss}) {
        const std::string text = Template(id);
        for (const char* lead : {"src=", "href=", "url(", "action="})
            for (const char* quote : {"", "\"", "'"})
                for (const char* address : {"http:", "https:", "//"})
                    EXPECT_EQ(text.find(std::string(lead) + quote + address), std::string::npos)
                        << RES_ID(id) << ": " << lead << quote << address;
        EXPECT_EQ(text.find("@import"), std::string::npos) << RES_ID(id);
    }
}

TEST_F(PageTemplatesTest, PackageHoldsTheBuiltInThumbnails)
{
    const KVPHResourceZipLoader package = KVPHResourceZipLoader::get();
    for (const char* name : Packhall::kBuiltInThumbnails) {
        const std::optional<std::string> png = package.GetBinaryResourceReader(std::string("images/Default.ext/") + name);
        ASSERT_TRUE(png) << name;
        ASSERT_GT(png->size(), 24u) << name;
        EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
        // IHDR: width and height, big-endian, at bytes 16 and 20.
        const auto number = [&](std::size_t at) {
            return (static_cast<unsigned char>((*png)[at]) << 24) | (static_cast<unsigned char>((*png)[at + 1]) << 16) |
                   (static_cast<unsigned char>((*png)[at + 2]) << 8) | static_cast<unsigned char>((*png)[at + 3]);
        };
        EXPECT_EQ(number(16), 144) << name;
        EXPECT_EQ(number(20), 96) << name;
    }
}
