// The window application itself in the real headless Chromium, on a small
// catalogue in the test program's temporary root: the page shows the
// catalogue list, and words typed into its search field narrow it (search
// field -> page router -> list generator -> page). What the page shows is read from its document over
// Chromium's debugging port.
#include "DevToolsPage.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "PageContentFixture.h"
#include "WindowProgramRun.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace PackhallTest;
using namespace PageContentTest;

namespace {

// The rows of the list the page shows, as "area/code title", in page order.
const char kShownRows[] = R"(JSON.stringify(Array.from(document.querySelectorAll('#sol_list tr[data-code]')).map(
  r => r.getAttribute('data-area') + '/' + r.getAttribute('data-code') + ' ' +
       r.querySelector('.sol-title').textContent.trim())))";

class SearchInChromiumTest : public ::testing::Test {
protected:
    SearchInChromiumTest()
        : port(FreePort()),
          settings("PACKHALL_SERVER_SETTINGS", (config / "server.conf").string()),
          resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR)
    {
        WriteFile(config / "server.conf", "page-prefix = https://kvph-search.invalid/ph/\n"
                                               "remote-debugging-port = " + std::to_string(port) + "\n");
    }
    ~SearchInChromiumTest() override
    {
        KillStarted();
    }

    // The rows shown once they are the expected ones, or what was shown last
    // when they did not become so in time.
    std::string RowsOnceShown(const std::string& expected)
    {
        std::string shown;
        WaitUntil(
            [&] {
                if (page.Evaluate("1").empty() && !page.Connect(port, "/main"))
                    return false;
                shown = page.Evaluate(kShownRows);
                return shown == expected;
            },
            std::chrono::seconds(60));
        return shown;
    }

    // The catalogue and the window's own folders are those of the test
    // program's root: the paths the test looks up are kept for the whole
    // process, so a root of each test would leave a later test writing into
    // the first one's.
    TempDir config;
    unsigned short port;
    ScopedEnv settings;
    ScopedEnv resources;
    DevToolsPage page;
};

} // namespace

TEST_F(SearchInChromiumTest, TheCatalogueListIsShownAndTypedWordsNarrowIt)
{
    WriteCatalogue({{"AREA_NET", "Networks", "1", ""}, {"AREA_FLOW", "Flow charts", "2", ""}},
                   {{"N1", "1.0", "Solution", "AREA_NET", "Office network plan", "1"},
                    {"N2", "1.0", "Solution", "AREA_NET", "Rack and server diagrams", "2"},
                    {"F1", "1.0", "Solution", "AREA_FLOW", "Process flow chart", "3"},
                    {"F2", "1.0", "Solution", "AREA_FLOW", "Swimlane flow & <lanes>", "4"},
                    {"F3", "1.0", "Solution", "AREA_FLOW", "Org chart", "5"}},
                   {{"F1", "1.0", "Solution", "AREA_FLOW", "Process flow chart", "3"}});
    // The word index the update checker writes; the window reads it.
    ASSERT_TRUE(KVPHWndSearch::getInstance().rebuildAndSave());

    const std::string all = R"(["AREA_NET/N1 Office network plan","AREA_NET/N2 Rack and server diagrams",)"
                            R"("AREA_FLOW/F1 Process flow chart","AREA_FLOW/F2 Swimlane flow & <lanes>",)"
                            R"("AREA_FLOW/F3 Org chart"])";
    const std::string flow = R"(["AREA_FLOW/F1 Process flow chart","AREA_FLOW/F2 Swimlane flow & <lanes>"])";
    const std::string flowChart = R"(["AREA_FLOW/F1 Process flow chart"])";

    const pid_t window = Start(KVPH_PROGRAM, {});
    ASSERT_EQ(RowsOnceShown(all), all);

    // Typed as the user would: into the focused search field, one word and
    // then a second one.
    ASSERT_EQ(page.Evaluate("document.getElementById('search').focus(), 'focused'"), "focused");
    ASSERT_TRUE(page.Call("Input.insertText", {{"text", "Flow"}}));
    EXPECT_EQ(RowsOnceShown(flow), flow);
    ASSERT_TRUE(page.Call("Input.insertText", {{"text", " chart"}}));
    EXPECT_EQ(RowsOnceShown(flowChart), flowChart);

    ::kill(window, SIGTERM);
    EXPECT_EQ(0, WaitForExit(window));
}

// A catalogue far longer than the window: only the rows around what is on
// screen are in the page, and the list still behaves as one list of every
// item: its count, scrolling to its end, the keyboard, collapsed groups and
// search.
TEST_F(SearchInChromiumTest, ALongListIsBuiltAsItScrollsAndBehavesAsAWhole)
{
    const int perArea = 1000;
    std::vector<Area> areas = {{"AREA_A", "First", "1", ""}, {"AREA_B", "Second", "2", ""}, {"AREA_C", "Third", "3", ""}};
    std::vector<Item> items;
    for (const Area& area : areas)
        for (int i = 0; i < perArea; ++i) {
            const std::string n = std::to_string(10000 + i).substr(1);
            items.push_back({area.code.substr(5) + n, "1.0", "Solution", area.code,
                             (i % 10 == 0 ? "Flow " : "Plain ") + area.title + " " + n, std::to_string(i + 1)});
        }
    WriteCatalogue(areas, items, {});
    ASSERT_TRUE(KVPHWndSearch::getInstance().rebuildAndSave());

    const pid_t window = Start(KVPH_PROGRAM, {});
    ASSERT_TRUE(WaitUntil([&] { return page.Connect(port, "/main"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(page.WaitFor("document.getElementById('list_count').textContent === '3000 items'",
                             std::chrono::seconds(60)))
        << page.Evaluate("document.getElementById('list_count').textContent");
    const auto shown = [&] { return std::stoi("0" + page.Evaluate("document.querySelectorAll('#sol_list tr[data-code]').length")); };
    const auto isShown = [&](const std::string& code) {
        return page.Evaluate("!!document.querySelector(\"#sol_list tr[data-code='" + code + "']\")") == "true";
    };
    // The page holds the first rows, a few screens of them, not the list.
    EXPECT_TRUE(isShown("A0000"));
    EXPECT_GT(shown(), 5);
    EXPECT_LT(shown(), 200);
    // The list is as tall as all its rows and headers: the scroll bar shows it whole.
    EXPECT_EQ("true", page.Evaluate("(function () { var r = document.querySelector('#sol_list tr[data-code]');"
                                    " var h = document.querySelector('#sol_list thead');"
                                    " return document.getElementById('sol_list').getBoundingClientRect().height === "
                                    "3000 * r.getBoundingClientRect().height + 3 * h.getBoundingClientRect().height; })()"));

    // Scrolled to the end: the last rows are there, the first ones are not.
    page.Evaluate("(function (s) { s.scrollTop = s.scrollHeight; })(document.getElementById('list_scroll'))");
    EXPECT_TRUE(WaitUntil([&] { return isShown("C0999"); })) << shown();
    EXPECT_FALSE(isShown("A0000"));
    EXPECT_LT(shown(), 200);
    // The list read anew (as when the catalogue was loaded again) stays
    // where it was scrolled.
    const std::string scrolled = page.Evaluate("document.getElementById('list_scroll').scrollTop");
    page.Evaluate("AvailableProductsDidLoadFromDisk()");
    EXPECT_EQ(scrolled, page.Evaluate("document.getElementById('list_scroll').scrollTop"));
    EXPECT_TRUE(isShown("C0999"));
    // A download of an item out of the page shows on its row once it is there.
    ASSERT_FALSE(isShown("A0005"));
    page.Evaluate("eventProgressDownloading('A0005', '40')");

    // Back at the top, the keyboard walks down past the rows first built;
    // the selected row is brought into view.
    page.Evaluate("(function (s) { s.scrollTop = 0; })(document.getElementById('list_scroll'))");
    ASSERT_TRUE(WaitUntil([&] { return isShown("A0000"); }));
    EXPECT_EQ("40%", page.Evaluate("document.querySelector(\"tr[data-code='A0005'] .sol-state\").textContent"));
    // A key pressed and let go, as often as asked.
    const auto press = [&](const char* key, int keyCode, int times) {
        for (int i = 0; i < times; ++i)
            for (const char* type : {"rawKeyDown", "keyUp"})
                ASSERT_TRUE(page.Call("Input.dispatchKeyEvent", {{"type", type}, {"key", key}, {"code", key},
                                                                  {"windowsVirtualKeyCode", keyCode}}));
    };
    ASSERT_TRUE(page.Click("#sol_list tr[data-code='A0000']"));
    ASSERT_EQ("A0000", page.Evaluate("PH.selected"));
    press("ArrowDown", 40, 60);
    EXPECT_TRUE(page.WaitFor("PH.selected === 'A0060'", std::chrono::seconds(20))) << page.Evaluate("PH.selected");
    EXPECT_EQ("true", page.Evaluate("(function () { var r = document.querySelector(\"tr[data-code='A0060']\");"
                                    " var s = document.getElementById('list_scroll').getBoundingClientRect();"
                                    " if (!r || !r.classList.contains('selected')) return false;"
                                    " var b = r.getBoundingClientRect(); return b.top >= s.top && b.bottom <= s.bottom; })()"));

    // A collapsed group leaves the list; the keyboard goes on in the next.
    page.Evaluate("(function (s) { s.scrollTop = 0; })(document.getElementById('list_scroll'))");
    ASSERT_TRUE(WaitUntil([&] { return isShown("A0000"); }));
    ASSERT_TRUE(page.Click("#AREA_A .expand_collapse_area"));
    EXPECT_TRUE(WaitUntil([&] { return isShown("B0000"); }));
    EXPECT_FALSE(isShown("A0000"));
    ASSERT_TRUE(page.Click("#sol_list tr[data-code='B0001']"));
    ASSERT_EQ("B0001", page.Evaluate("PH.selected"));
    press("ArrowUp", 38, 2);
    EXPECT_TRUE(page.WaitFor("PH.selected === 'B0000'", std::chrono::seconds(5))) << page.Evaluate("PH.selected");

    // A search narrows the whole list, not what is in the page.
    ASSERT_EQ(page.Evaluate("document.getElementById('search').focus(), 'focused'"), "focused");
    ASSERT_TRUE(page.Call("Input.insertText", {{"text", "flow"}}));
    EXPECT_TRUE(page.WaitFor("document.getElementById('list_count').textContent === '300 items'",
                             std::chrono::seconds(30)))
        << page.Evaluate("document.getElementById('list_count').textContent");
    EXPECT_LT(shown(), 200);

    ::kill(window, SIGTERM);
    EXPECT_EQ(0, WaitForExit(window));
}
