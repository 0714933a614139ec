// The list pages: every left-menu list over a catalogue and installed items
// in real descriptor files, narrowed by search words, in the exact HTML the
// page receives, with catalogue texts escaped.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Model/PHAvailableManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "PageContentFixture.h"

#include "support/PlantedEntries.h"
#include "support/TempRoot.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace PageContentTest;

namespace {

// Row template fed to the generator: ##sol-installed## becomes " installed" or nothing, and the
// code and title fill their placeholders, exactly as Row() rebuilds it.
const char kRow[] = "<tr class='sol##sol-installed##' data-code='##sol-code##'><td>##sol-title##</td></tr>\n";

// Host requirement attached to solutions under the host's code; solutions needing KVORV show up in
// the menuKV list, and those needing KVLUM show up in menuLUM.
const std::pair<std::string, std::string> kOrvic = {"Kestrova Orvic", "5.0"};
const std::pair<std::string, std::string> kLumet = {"Kestrova Lumet", "3.0"};

// The catalogue of the tests: the suite area with two host products, two
// areas of solutions, installed items with an older, an equal and a missing
// catalogue version, an installed host, and an item of an unknown area.
void WriteTestCatalogue()
{
    // Titles with &, < and > and with bytes outside ASCII check escaping; kArea1 and kArea2 hold
    // the escaped forms.
    const std::vector<Area> areas = {
        {"AREA_KVTOLLACE", "Kestrova Tollace", "0", ""},
        {"AREA1", "Flow & <Charts>", "1", "Charts of every kind"},
        {"AREA2", "Caf\xC3\xA9 Maps", "2", ""},
    };
    // The products sit in the suite area. Q'1 puts a quote in a code and a row placeholder in a
    // title to test escaping and the template fill.
    std::vector<Item> available = {
        {"KVORV", "5.0", "Product", "AREA_KVTOLLACE", "Orvic", "1", {}, "49", "per seat"},
        {"KVLUM", "3.0", "Product", "AREA_KVTOLLACE", "Lumet", "2", {}, "", ""},
        {"S1", "1.0", "Solution", "AREA1", "Basic Flow & <Charts>", "3", {{"KVORV", kOrvic}}, "", ""},
        {"S2", "2.0", "Solution", "AREA1", "Swimlanes", "4", {{"KVLUM", kLumet}}, "", ""},
        {"S3", "1.0", "Solution", "AREA2", "Mind 'Maps'", "5", {{"KVLUM", kLumet}}, "", ""},
        {"Q'1", "1.0", "Solution", "AREA2", "Title ##sol-code## here", "6", {}, "", ""},
    };
    // KVORV 4.0 and S1 0.9 are older than the catalogue, so they are the only updates. S2 is
    // equal, OLD1 has no catalogue version, and X9's area is in no list, so X9 never appears.
    std::vector<Item> installed = {
        {"KVORV", "4.0", "Product", "AREA_KVTOLLACE", "Orvic", "1", {}, "", ""},
        {"S1", "0.9", "Solution", "AREA1", "Basic Flow & <Charts>", "3", {{"KVORV", kOrvic}}, "", ""},
        {"S2", "2.0", "Solution", "AREA1", "Swimlanes", "4", {{"KVLUM", kLumet}}, "", ""},
        {"OLD1", "1.0", "Solution", "AREA1", "Retired", "7", {{"KVORV", kOrvic}}, "", ""},
        {"X9", "1.0", "Solution", "AREA9", "Orphan", "8", {}, "", ""},
    };
    // The extra label for S1 shows up appended to its title as " - beta".
    WriteCatalogue(areas, available, installed, {{"S1", "beta"}});
}

// The exact header markup of one area group, with the area code as its id.
std::string Header(const std::string& title, const std::string& code)
{
    return "<thead>\n\t<tr>\n\t <td class='atitle' id='" + code +
           "'><div class=\"expand_collapse_area\"></div>   <span>" + title + "</span></td>\n\t</tr>\n</thead>\n";
}

std::string Row(const std::string& code, const std::string& title, bool installed)
{
    return "<tr class='sol" + std::string(installed ? " installed" : "") + "' data-code='" + code + "'><td>" + title +
           "</td></tr>\n";
}

std::string Body(const std::vector<std::string>& rows)
{
    std::string body = "<tbody>\n";
    for (const std::string& row : rows)
        body += row;
    return body + "</tbody>\n";
}

// Expected fragments carry the escaping the generator applies: & → &amp;, < → &lt;, ' → &apos;,
// including the quote inside the code Q'1.
const std::string kSuite = Header("Kestrova Tollace", "AREA_KVTOLLACE");
const std::string kArea1 = Header("Flow &amp; &lt;Charts&gt;", "AREA1");
const std::string kArea2 = Header("Caf&#xE9; Maps", "AREA2");
const std::string kS1 = Row("S1", "Basic Flow &amp; &lt;Charts&gt; - beta", true);
const std::string kS2 = Row("S2", "Swimlanes", true);
const std::string kS3 = Row("S3", "Mind &apos;Maps&apos;", false);
// A title carrying a placeholder of the row keeps it as text.
const std::string kQ1 = Row("Q&apos;1", "Title ##sol-code## here", false);
// OLD1 is listed as installed although the catalogue lacks it.
const std::string kOld1 = Row("OLD1", "Retired", true);
const std::string kOrvicRow = Row("KVORV", "Orvic", true);
const std::string kLumetRow = Row("KVLUM", "Lumet", false);

class ListPageTest : public ::testing::Test {
protected:
    // SetUp sends alerts to a file in a temporary folder and clears the search words. The
    // generator is a single shared instance, so the filter it last used and any pending update
    // request carry over between calls within one test.
    void SetUp() override
    {
        UseRowTemplate(kRow);
        setenv("PACKHALL_ALERT_RECORD", (alerts.Str() + "/alerts").c_str(), 1);
        // The Gallerine path points nowhere, so only the catalogue written below feeds the lists.
        Packhall::IPreferencesManager::GetInstance()->SetGallerinePath(CJXString(L"/nonexistent/"));
        KVPHWndSearch::getInstance().clear();
        WriteTestCatalogue();
    }
    KVPHContentListGenerator& generator() { return *KVPHContentListGenerator::GetInstance(); }
    PackhallTest::TempDir alerts;
};

} // namespace

TEST_F(ListPageTest, EveryMenuGivesItsListInTheExactHtml)
{
    struct Case {
        std::string menu;
        std::string html;
        KVPHContentListGenerator::EFilter kind;
    };
    // Menu names are case-sensitive: "MENUINSTALLED" and "" both fall back to the full catalogue.
    // menuInstalled lists installed solutions but leaves out the installed product KVORV and the
    // orphan X9.
    const Case cases[] = {
        {"menuKestrova", kSuite + Body({kOrvicRow, kLumetRow}), KVPHContentListGenerator::FilterProducts},
        {"menuGallerine", kArea1 + Body({kS1, kS2, kOld1}) + kArea2 + Body({kS3, kQ1}),
         KVPHContentListGenerator::FilterCatalogue},
        {"menuKV", kSuite + Body({kOrvicRow}) + kArea1 + Body({kS1, kOld1}), KVPHContentListGenerator::FilterDiagramHost},
        {"menuLUM", kSuite + Body({kLumetRow}) + kArea1 + Body({kS2}) + kArea2 + Body({kS3}),
         KVPHContentListGenerator::FilterLumetHost},
        {"menuSAN", "Nothing to display", KVPHContentListGenerator::FilterProjectHost},
        {"menuUpdates", kSuite + Body({kOrvicRow}) + kArea1 + Body({kS1}), KVPHContentListGenerator::FilterUpdates},
        {"menuInstalled", kArea1 + Body({kS1, kS2, kOld1}), KVPHContentListGenerator::FilterInstalled},
        {"MENUINSTALLED", kArea1 + Body({kS1, kS2, kOld1}) + kArea2 + Body({kS3, kQ1}),
         KVPHContentListGenerator::FilterCatalogue},
        {"", kArea1 + Body({kS1, kS2, kOld1}) + kArea2 + Body({kS3, kQ1}), KVPHContentListGenerator::FilterCatalogue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generator().GetContentList(c.menu, ""), c.html) << c.menu;
        // The filter the generator picked is recorded, so each case also checks which filter a
        // menu name selected.
        EXPECT_EQ(generator().GetLastFilter(), c.kind) << c.menu;
    }
}

TEST_F(ListPageTest, SearchWordsNarrowTheListOneAfterAnother)
{
    struct Case {
        std::string menu;
        std::string search;
        std::string html;
    };
    const std::string catalogue = kArea1 + Body({kS1, kS2, kOld1}) + kArea2 + Body({kS3, kQ1});
    // Words match without regard to case, and each word narrows the list further. "flow basic"
    // keeps S1, while "flow swimlanes" keeps nothing; a search of spaces alone filters nothing.
    const Case cases[] = {
        {"menuGallerine", "   ", catalogue},
        {"menuGallerine", "FLOW", kArea1 + Body({kS1})},
        {"menuGallerine", "flow  basic", kArea1 + Body({kS1})},
        {"menuGallerine", " maps' ", "Nothing to display"},
        {"menuGallerine", "flow swimlanes", "Nothing to display"},
        {"menuGallerine", "zzz", "Nothing to display"},
        {"menuGallerine", "retired", "Nothing to display"}, // titles of installed items only are not indexed
        {"menuLUM", "mind", kArea2 + Body({kS3})},
        {"menuKV", "orvic", kSuite + Body({kOrvicRow})},
        {"menuUpdates", "basic", kArea1 + Body({kS1})},
        {"menuInstalled", "SWIMLANES", kArea1 + Body({kS2})},
        // The products group stays without a word and goes with one.
        {"menuKestrova", "zzz", "Nothing to display"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(generator().GetContentList(c.menu, c.search), c.html) << c.menu << " / " << c.search;
}

TEST_F(ListPageTest, SuiteAreaMissingOrEmpty)
{
    // Without the suite area the products keep an empty header, and a host
    // list takes the second suite area for its host group.
    WriteCatalogue({{"AREA_KVTOLLACE2", "Suite Two", "0", ""}, {"AREA1", "One", "1", ""}},
                   {{"KVORV", "5.0", "Product", "AREA_KVTOLLACE", "Orvic", "1", {}, "", ""},
                    {"S1", "1.0", "Solution", "AREA1", "Flow", "2", {{"KVORV", kOrvic}}, "", ""}},
                   {});
    // With no AREA_KVTOLLACE the products header has an empty title and an empty id.
    EXPECT_EQ(generator().GetContentList("menuKestrova", ""), Header("", "") + Body({Row("KVORV", "Orvic", false)}));
    // The host list takes its host group header from AREA_KVTOLLACE2.
    EXPECT_EQ(generator().GetContentList("menuKV", ""),
              Header("Suite Two", "AREA_KVTOLLACE2") + Body({Row("KVORV", "Orvic", false)}) + Header("One", "AREA1") +
                  Body({Row("S1", "Flow", false)}));

    // Neither suite area: no host group. No product: nothing to display, as
    // in every other empty list, with or without the suite area.
    WriteCatalogue({{"AREA_KVTOLLACE", "Suite", "0", ""}, {"AREA1", "One", "1", ""}},
                   {{"S1", "1.0", "Solution", "AREA1", "Flow", "2", {}, "", ""}}, {});
    EXPECT_EQ(generator().GetContentList("menuKestrova", ""), "Nothing to display");
    WriteCatalogue({{"AREA1", "One", "1", ""}}, {{"S1", "1.0", "Solution", "AREA1", "Flow", "2", {}, "", ""}}, {});
    EXPECT_EQ(generator().GetContentList("menuKestrova", ""), "Nothing to display");
    EXPECT_EQ(generator().GetContentList("menuKestrova", "flow"), "Nothing to display");
    EXPECT_EQ(generator().GetContentList("menuInstalled", ""), "Nothing to display");
}

// A member plants a FIFO or a file that is no area list at the area list's
// name: the page still lists the catalogue it has, each item under its
// area's code (the area titles are in the list that cannot be read), the
// reading never waits on the FIFO, and the log says once that the list was
// not read.
TEST_F(ListPageTest, AnUnreadableAreaListStillShowsTheCatalogueAndIsLoggedOnce)
{
    namespace fs = boost::filesystem;
    const fs::path areaList = Packhall::PathManager::GetAreaListFilePath();
    struct Case {
        const char* planted;
        std::function<void()> plant;
    };
    // Each case puts something that is not an area list at the area list's path.
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(areaList.c_str(), 0666)); }},
        {"no area list", [&] { PackhallTest::WriteFile(areaList, "not an area list\n"); }},
    };
    // 30 items of two areas that no area list of these tests names.
    std::vector<Item> available;
    std::vector<std::string> rows[2];
    for (int i = 1; i <= 30; ++i) {
        const std::string code = "U" + std::to_string(100 + i);
        const std::string title = "Unlisted " + std::to_string(i);
        // Items 1–15 go to AREA_UNLISTED1 and 16–30 to AREA_UNLISTED2, so the expected page has
        // two groups of 15 rows.
        available.push_back({code, "1.0", "Solution", i <= 15 ? "AREA_UNLISTED1" : "AREA_UNLISTED2", title,
                             std::to_string(i), {}, "", ""});
        rows[i <= 15 ? 0 : 1].push_back(Row(code, title, false));
    }
    // With no readable titles, each group header uses the area code as both title and id.
    const std::string expected = Header("AREA_UNLISTED1", "AREA_UNLISTED1") + Body(rows[0]) +
                                 Header("AREA_UNLISTED2", "AREA_UNLISTED2") + Body(rows[1]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        WriteCatalogue({}, available, {});
        // Whatever WriteCatalogue left at the path is removed, so that mkfifo can create the FIFO
        // there.
        fs::remove(areaList);
        c.plant();
        std::vector<std::string> lines;
        JXLogSetSink([&](EJXLogLevel, const std::string& line) { lines.push_back(line); });
        std::string pages[2];
        // The list is built twice while the helper watches the area list path, to show that
        // reading does not block on the FIFO.
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting(
            [&] {
                for (std::string& page : pages)
                    page = generator().GetContentList("menuGallerine", "");
            },
            {areaList}));
        JXLogSetSink(nullptr);
        // The planted file is removed, so the next case and later tests do not meet it.
        fs::remove(areaList);
        EXPECT_EQ(pages[0], expected);
        EXPECT_EQ(pages[1], pages[0]);
        std::size_t said = 0;
        std::string all;
        for (const std::string& line : lines) {
            all += line + "\n";
            // Each line that names the path and says "not read" adds 1. Over two builds the total
            // must be exactly 1, so the failure is logged once, not once per build.
            said += line.find(areaList.string()) != std::string::npos && line.find("not read") != std::string::npos;
        }
        EXPECT_EQ(said, 1u) << all;
    }
}

TEST_F(ListPageTest, AnUnreadableRowTemplateGivesEmptyRows)
{
    UseRowTemplate("");
    setenv("PACKHALL_RESOURCES_DIR", "/nonexistent", 1);
    // An empty template still gives the area header and the tbody wrapper, with no rows in
    // between.
    EXPECT_EQ(generator().GetContentList("menuInstalled", ""), kArea1 + Body({}));
    EXPECT_EQ(generator().GetContent(), "");
}

TEST_F(ListPageTest, ReloadNoticesReachThePageAndEndAPendingUpdateCheck)
{
    RecordingEngine engine;
    KVPHSetEngine(&engine);
    KVPHInstallManager::getInstance()->mainBrowser = 1;
    auto* catalogue = Packhall::IPHAvailableManager::GetInstance(Packhall::ProductTypeAll);
    Packhall::IPHAvailableManager::CAvailableProductsDidLoadFromDisk fromDisk;
    Packhall::IPHAvailableManager::CAvailableProductsDidLoadFromServer fromServer({}, {});
    CJXNotification other;

    // An unrelated notification is not handled and sends nothing.
    EXPECT_FALSE(generator().OnNotify(catalogue, &other));
    EXPECT_TRUE(generator().OnNotify(catalogue, &fromServer));
    // A load from the server sends the same reload script as a load from disk.
    EXPECT_EQ(engine.Scripts(), (std::vector<std::string>{"AvailableProductsDidLoadFromDisk()"}));

    // A pending update check is ended by the next notice that reaches the page.
    KVPHInstallManager::getInstance()->mainBrowser = 0;
    // With no browser the update check cannot run, so it stays pending.
    generator().OnUpdate();
    EXPECT_TRUE(generator().IsUpdateRequested());

    // Without a browser the notice is dropped and the request stays.
    KVPHInstallManager::getInstance()->mainBrowser = 0;
    EXPECT_FALSE(generator().OnNotify(catalogue, &fromDisk));
    EXPECT_TRUE(generator().IsUpdateRequested());

    KVPHInstallManager::getInstance()->mainBrowser = 1;
    // The first notice that reaches the page sends the reload and then OnUpdate_Done(), and it
    // clears the request. The second notice sends only the reload.
    EXPECT_TRUE(generator().OnNotify(catalogue, &fromDisk));
    EXPECT_TRUE(generator().OnNotify(catalogue, &fromDisk));
    EXPECT_FALSE(generator().IsUpdateRequested());
    EXPECT_EQ(engine.Scripts(),
              (std::vector<std::string>{"AvailableProductsDidLoadFromDisk()", "AvailableProductsDidLoadFromDisk()",
                                        "OnUpdate_Done()",
                                        "AvailableProductsDidLoadFromDisk()"}));
    KVPHInstallManager::getInstance()->mainBrowser = 0;
    KVPHSetEngine(nullptr);
}

TEST_F(ListPageTest, UpdateCheckReportsOfflineModeAndAMissingAccountOrResetsTheCheckTimes)
{
    using Packhall::IPreferencesManager;
    RecordingEngine engine;
    KVPHSetEngine(&engine);
    KVPHInstallManager::getInstance()->mainBrowser = 1;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();

    preferences->SetCheckupTimeInterval(IPreferencesManager::timeOfflineInterval);
    preferences->SetSHelpDeskId(CJXString(L"secure-id"));
    preferences->SavePreferences();
    generator().OnUpdate();
    // In offline mode an "Offline mode" alert is written to the record file, the page is told why,
    // and the check stays requested.
    EXPECT_NE(PackhallTest::ReadFile(alerts / "alerts").find("title=Offline mode"), std::string::npos);
    EXPECT_EQ(engine.Scripts(), (std::vector<std::string>{"OnUpdate_NotMade('Packhall is in offline mode.');"}));
    EXPECT_TRUE(generator().IsUpdateRequested());

    preferences->SetCheckupTimeInterval(IPreferencesManager::timeWeekInterval);
    preferences->SetSHelpDeskId(CJXString());
    preferences->SavePreferences();
    generator().OnUpdate();
    EXPECT_NE(PackhallTest::ReadFile(alerts / "alerts").find("title=Connect to Account"), std::string::npos);
    // With no help-desk id, the page is told to connect an account, and the account page is opened
    // through parseCommand('KVPH_ACCOUNT').
    EXPECT_EQ(engine.Scripts().back(), "OnUpdate_NotMade('Connect your Kestrova account to check for updates.');"
                                       " parseCommand('KVPH_ACCOUNT');");

    const auto now = boost::posix_time::second_clock::local_time();
    preferences->SetProductsCheckupServerTime(now);
    preferences->SetLastUpdateBalloonTime(now);
    preferences->SetSHelpDeskId(CJXString(L"secure-id"));
    preferences->SavePreferences();
    generator().OnUpdate();
    // A check that can run resets both times to negative infinity, which forces the next check.
    EXPECT_TRUE(preferences->GetProductsCheckupServerTime().is_neg_infinity());
    EXPECT_TRUE(preferences->GetLastUpdateBalloonTime().is_neg_infinity());
    // Both times were saved.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::string profile = PackhallTest::ReadFile(std::string(config) + "/Norvane/UserProfile.plist");
    std::size_t saved = 0;
    // Counts each "-infinity" in the saved profile. At least two means both reset times were
    // written to disk, not just changed in memory.
    for (std::size_t at = profile.find("-infinity"); at != std::string::npos; at = profile.find("-infinity", at + 1))
        ++saved;
    EXPECT_GE(saved, 2u);
    // Only the two earlier scripts exist: a successful start sends no script of its own.
    EXPECT_EQ(engine.Scripts().size(), 2u); // the page hears back through the reload notice

    KVPHInstallManager::getInstance()->mainBrowser = 0;
    KVPHSetEngine(nullptr);
}
