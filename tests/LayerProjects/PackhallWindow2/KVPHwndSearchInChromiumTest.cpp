// The window application itself in the real headless Chromium, on a small
// catalogue in a temporary root: the page shows the catalogue list, and words
// typed into its search field narrow it (search field -> page router -> list
// generator -> page). What the page shows is read from its document over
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
          settings("PACKHALL_SERVER_SETTINGS", (root.Path() / "server.conf").string()),
          resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR)
    {
        WriteFile(root.Path() / "server.conf", "page-prefix = https://kvph-search.invalid/ph/\n"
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

    TempRoot root;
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
