// The page command dispatcher over a real catalogue: each command's answer
// for its arguments, the catalogue queries behind them, and the commands
// posted to the main thread, answered before they run and run in order.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHSyncRequest.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "PageContentFixture.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"
#include "support/RecordingOpener.h"

#include <gtest/gtest.h>

using namespace PageContentTest;

using PackhallTest::RecordingOpener;

namespace {

// Each test points the dispatcher at a fresh recording engine, writes a small catalogue, calls
// KVPHSyncRequest::Execute with argument vectors and compares the string answers. Commands that
// change state only post tasks to the engine, so the tests count pending tasks around each call
// and then drain them with RunPostedTasks to see the effects: addresses handed to a recording
// opener, scripts sent to the page, exits and the reloaded search index. kNeedsOrvic is S1's
// requirement map: product KVORV, named "Kestrova Orvic", at least version "5.0"; the
// product_requirements_* cases read it back.
const Item::Requirements kNeedsOrvic = {{"KVORV", {"Kestrova Orvic", "5.0"}}};

// Gives each test the same catalogue and a registered RecordingEngine, and removes the
// process-wide pointers again afterwards.
class DispatcherTest : public ::testing::Test {
protected:
    // The first list holds areas, the second the catalogue's current items, and the third the
    // installed items, as the is_installed and "Installed version" cases show. The last map tags
    // S1 with "beta", which product_version appends for both of S1's versions.
    void SetUp() override
    {
        // Registered before any command runs, so every query and posted task in a test reaches
        // this fixture's recorder.
        KVPHSetEngine(&engine);
        WriteCatalogue({{"AREA_KVTOLLACE", "Suite", "0", "The suite"}, {"AREA1", "One", "1", "Area one text"}},
                       {
                           {"KVORV", "5.0", "Product", "AREA_KVTOLLACE", "Orvic", "1"},
                           {"S1", "2.0.1", "Solution", "AREA1", "Flow", "2", kNeedsOrvic, "49 EUR", "per seat"},
                           {"S2", "1.0", "Solution", "AREA1", "Swimlanes", "3"},
                           {"S3", "1.0", "Solution", "AREA1", "Maps", "4"},
                       },
                       {
                           {"KVORV", "4.0", "Product", "AREA_KVTOLLACE", "Orvic", "1"},
                           {"S1", "2.0", "Solution", "AREA1", "Flow", "2"},
                           {"OLD", "1.0", "Solution", "AREA1", "Retired", "5", {{"KVSAN", {"Sandre", "1"}}}},
                       },
                       {{"S1", "beta"}});
    }
    void TearDown() override
    {
        // Both registrations are process-wide pointers to objects that die with the test, so they
        // are cleared before the next test starts.
        KVPHSetEngine(nullptr);
        Packhall::IPHDesktopOpener::SetInstance(nullptr);
    }
    // Records the tasks posted to the main thread and the scripts sent to the page, and runs the
    // tasks only when a test asks.
    RecordingEngine engine;
};

} // namespace

// Every case here is a query, so each answer must be ready at once and nothing may be posted.
TEST_F(DispatcherTest, QueriesAnswerAtOnceInTheirForms)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
    };
    // Commands match case-sensitively, so IS_INSTALLED gets "". A missing argument also answers
    // "", while extra ones are ignored. updates_count is 2 because KVORV moves from 4.0 to 5.0 and
    // S1 from 2.0 to 2.0.1; OLD has no current entry and S2 is not installed. For S1, a third
    // product_version argument other than "false" selects the installed version, even when it is
    // empty. need_update_to_ver is true only above the installed 2.0; S2, which is not installed,
    // is true even for "0".
    const Case cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"no_such_command"}, ""},
        {{"IS_INSTALLED", "S1"}, ""},
        {{"is_installed"}, ""},
        {{"is_installed", "S1"}, "true"},
        {{"is_installed", "S1", "extra"}, "true"},
        {{"is_installed", "S2"}, "false"},
        {{"is_installed", "unknown"}, "false"},
        {{"need_update", "S1"}, "true"},
        {{"need_update", "KVORV"}, "true"},
        {{"need_update", "OLD"}, "false"},
        {{"need_update", "S2"}, "false"},
        {{"need_update_to_ver", "S1"}, ""},
        {{"need_update_to_ver", "S1", "2.0.1"}, "true"},
        {{"need_update_to_ver", "S1", "2.1"}, "true"},
        {{"need_update_to_ver", "S1", "2.0"}, "false"},
        {{"need_update_to_ver", "S1", "1.9"}, "false"},
        {{"need_update_to_ver", "S1", ""}, "false"},
        {{"need_update_to_ver", "S2", "0"}, "true"},
        {{"updates_count"}, "2"},
        {{"need_install_product", "S1", "KVORV"}, "true"},
        {{"need_install_product", "OLD", "KVSAN"}, "true"},
        {{"need_install_product", "S2", "KVORV"}, "false"},
        {{"need_install_product", "S1"}, ""},
        {{"product_requirements_text", "S1", "KVORV"}, "Kestrova Orvic v. 5.0 or  later"},
        {{"product_requirements_ver", "S1", "KVORV"}, "5.0"},
        {{"product_requirements_name", "S1", "KVORV"}, "Kestrova Orvic"},
        {{"product_requirements_text", "S1", "KVLUM"}, ""},
        {{"product_requirements_name", "OLD", "KVSAN"}, ""}, // only the catalogue's requirements are named
        {{"product_version", "S1"}, "Version 2.0.1 beta"},
        {{"product_version", "S1", "false"}, "Version 2.0.1 beta"},
        {{"product_version", "S1", "true"}, "Installed version 2.0 beta"},
        {{"product_version", "S1", ""}, "Installed version 2.0 beta"},
        {{"product_version", "OLD"}, "Installed version 1.0 "},
        {{"product_version", "S2"}, "Version 1.0 "},
        {{"product_version", "unknown", "true"}, ""},
        {{"isFree", "S1"}, "true"},
        {{"isFree", "unknown"}, "true"},
        {{"product_price", "S1"}, "49 EUR"},
        {{"product_price_comment", "S1"}, "per seat"},
        {{"product_price", "unknown"}, ""},
        {{"get_area_desc", "AREA1"}, "Area one text"},
        {{"get_area_desc", "AREA9"}, ""},
        {{"get_gallerine_list"}, "S1,S2,S3,OLD"},
        {{"get_unvisited_count"}, "2"},
        {{"get_unvisited_count", "S2"}, "1"},
        {{"get_unvisited_count", "S2", "S3", "S1", "OLD"}, "0"},
        {{"get_downloading_products"}, "empty"},
        {{"get_installing_products"}, "empty"},
        {{"get_download_progress", "S1"}, "-1"},
        {{"get_download_progress"}, ""},
        {{"request_xml"}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets each argument so a failing case names itself, for example [is_installed][S1],
        // and an empty argument shows as [].
        for (const std::string& argument : c.arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(KVPHSyncRequest::Execute(c.arguments), c.answer) << shown;
    }
    // Proves that none of the queries above left a task behind for the main thread.
    EXPECT_EQ(engine.PendingTasks(), 0u);
    // The XML entry point answers "" for a query that Execute answers with "true".
    EXPECT_EQ(KVPHSyncRequest::ExecuteXml({"is_installed", "S1"}), "");
}

// Area descriptions come from the server as item descriptions do, and take
// the same road into the page: text and addresses escaped, XHTML reduced to
// harmless formatting.
TEST_F(DispatcherTest, AreaDescriptionsAreEscapedOrReducedLikeItemDescriptions)
{
    // An area's fifth field selects the treatment: "url" escapes it as an address, "xhtml" filters
    // the markup, and a missing field escapes it as text.
    const struct {
        Area area;
        std::string shown;
    } cases[] = {
        {{"A_TEXT", "Text", "1", "<img src=x onerror=\"steal()\"> & 'b'"},
         "&lt;img src=x onerror=&quot;steal()&quot;&gt; &amp; &apos;b&apos;"},
        {{"A_URL", "Address", "2", "https://x.test/?a=<b>&c", "url"}, "https://x.test/?a=&lt;b&gt;&amp;c"},
        {{"A_XHTML", "Markup", "3",
          "<p onclick=\"steal()\">Hi <img src=\"x\" onerror=\"steal()\"/><script>steal()</script>"
          "<a href=\"javascript:steal()\">j</a></p>",
          "xhtml"},
         "<p>Hi <img src=\"x\"/><a>j</a></p>"},
        {{"A_NONE", "Nothing", "4", ""}, ""},
    };
    std::vector<Area> areas;
    for (const auto& c : cases)
        areas.push_back(c.area);
    // Replaces the fixture's catalogue with these areas alone and no items.
    WriteCatalogue(areas, {}, {});
    for (const auto& c : cases)
        EXPECT_EQ(KVPHSyncRequest::Execute({"get_area_desc", c.area.code}), c.shown) << c.area.code;
}

TEST_F(DispatcherTest, StateChangingCommandsAreAnsweredBeforeTheyRunInTheOrderPosted)
{
    // Run, the commands start and stop the agents and the update checker
    // beside the program.
    if (!PackhallTest::RunInOwnFolder(PACKHALL_TEST_CHILD, {"KVPHupd", "KVPHdwnld", "KVPHinst", "KVPHbln", "KVPHwnd"}))
        return;
    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
        std::size_t posted;
    };
    // The answer and the posting are independent. Commands missing a needed argument answer "" and
    // post nothing, set_preferences_data answers "empty" yet posts nothing, and
    // showConnectToAccountMessage answers "" yet posts one task.
    const Case cases[] = {
        {{"OnUpdate"}, "empty", 1},
        {{"DoInstall", "S2"}, "empty", 1},
        {{"DoInstall"}, "", 0},
        {{"DoUnInstall", "S1"}, "empty", 1},
        {{"doCancelDownload", "S1"}, "empty", 1},
        {{"do_set_size"}, "empty", 1},
        {{"OpenExtUrl"}, "", 0},
        {{"OpenExtUrl", "https://example.test/a  b"}, "empty", 1},
        {{"sync_to_account"}, "empty", 1},
        {{"preferences_sync_ok", "user@example.test"}, "", 0},
        {{"preferences_sync_ok", "user@example.test", "secret"}, "empty", 1},
        {{"preferences_sync_callback"}, "empty", 1},
        {{"reload_index"}, "empty", 1},
        {{"set_preferences_data"}, "empty", 0},
        {{"showConnectToAccountMessage"}, "", 1},
    };
    for (const Case& c : cases) {
        // Tasks are not run between cases, so each case is measured as the growth of the queue.
        const std::size_t before = engine.PendingTasks();
        EXPECT_EQ(KVPHSyncRequest::Execute(c.arguments), c.answer) << c.arguments[0];
        EXPECT_EQ(engine.PendingTasks() - before, c.posted) << c.arguments[0];
    }
    // The web sign-in among them ends the program and the address goes to
    // the desktop: both are recorded here instead.
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    int exits = 0;
    // The handler captures a local counter by reference, so it is removed again right after the
    // tasks run.
    Packhall::SetExitApplicationHandler([&] { ++exits; });
    engine.RunPostedTasks();
    Packhall::SetExitApplicationHandler(nullptr);
    EXPECT_EQ(1, exits);
    // The two spaces are percent-encoded before the address reaches the opener, and it is the only
    // address opened.
    EXPECT_EQ(std::vector<std::string>{"https://example.test/a%20%20b"}, opener.opened);
}

TEST_F(DispatcherTest, ReloadIndexRunsOnTheMainThreadAfterTheAnswer)
{
    // This index file is what reload_index should load, with the word flow pointing at S1.
    PackhallTest::WriteFile(KVPHWndSearch::IndexFilePath(), "flow\nS1\n");
    KVPHWndSearch::getInstance().clear();
    // A marker token that only the old index holds, so its absence shows that the reload replaced
    // the index.
    KVPHWndSearch::getInstance().Tokenize("before", "B");
    EXPECT_EQ(KVPHSyncRequest::Execute({"reload_index"}), "empty");
    EXPECT_TRUE(KVPHWndSearch::getInstance().find_match("before", "B")); // not yet run
    // The reload is the single task posted by the command.
    EXPECT_EQ(engine.RunPostedTasks(), 1u);
    EXPECT_FALSE(KVPHWndSearch::getInstance().find_match("before", "B"));
    EXPECT_TRUE(KVPHWndSearch::getInstance().find_match("flow", "S1"));
}

// The page opens web and mail addresses (these with a subject and a body at
// most); of the program's own links it may use only documents of the
// installed content and the window's own views: installs, uploads, account
// and publish links, program starts, window commands for other programs and
// links in another letter case open nothing.
TEST_F(DispatcherTest, OpenExtUrlOpensOnlyWebAndMailAddressesAndThePagesOwnLinks)
{
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    // Used to build a phlaunch address aimed at the window's own program with KVPH_QUIT, which
    // must open nothing.
    const std::string wnd = Packhall::PathManager::GetUserInterfaceModulePath().string();
    const std::vector<std::string> addresses = {
        "https://example.test/a  b", "HTTP://example.test/", "mailto:help@example.test",
        "mailto:help@example.test?attach=/etc/passwd&subject=Hi", "mailto:x%3Fattach=/etc/passwd@example.test",
        "file:///etc/passwd",
        "javascript:alert(1)", "/usr/bin/xterm", "ftp://example.test/", "smb://host/share",
        "kestrovaph:ph_install;abc", "kestrovaph:ph_upload;https://example.test/u;report.txt",
        "kestrovaph:ph_activate;https://example.test/done?s=T", "kestrovaph:ph_publish;page",
        "kestrovaph:ph_getprofile", "kestrovaph:nosuchcommand", "kestrovaph:ph_browse;KVPH_QUIT",
        "kestrovaph:ph_open;/etc/passwd", "KESTROVAPH:ph_open;/etc/passwd", "Kestrovaph:ph_install;abc",
        "phlaunch://" + wnd + "?KVPH_QUIT", "phopen:///etc/passwd"};
    for (const std::string& address : addresses)
        EXPECT_EQ(KVPHSyncRequest::Execute({"OpenExtUrl", address}), "empty") << address;
    // Nothing is opened before the tasks run, then in the order posted.
    EXPECT_TRUE(opener.opened.empty());
    engine.RunPostedTasks();
    // Of the mail address with an attach field, only the subject survives. The mailto whose ? is
    // written as %3F opens nothing.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.test/a%20%20b", "HTTP://example.test/",
                                                       "mailto:help@example.test",
                                                       "mailto:help@example.test?subject=Hi"}));
}

// A link of the page to a part of its own window (the page went to it, or a
// content page's link asked for it) opens that part in this window: one
// command to the page, once, and no later copy of the window that would hand
// it on a while after.
TEST_F(DispatcherTest, APageLinkToAPartOfTheWindowOpensItOnceInThisWindow)
{
    PackhallTest::TempDir reports;
    // Any program the link starts writes a report here, so the check at the end can see that none
    // was started.
    PackhallTest::ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    RecordingOpener opener;
    Packhall::IPHDesktopOpener::SetInstance(&opener);
    // The install manager is a singleton, so pointing it at the engine's browser sends page
    // commands into the recorder. It is reset at the end of the test.
    KVPHInstallManager::getInstance()->mainBrowser = engine.browser;
    const auto commands = [&] {
        std::vector<std::string> found;
        for (const std::string& script : engine.Scripts())
            if (script.rfind("parseCommand(", 0) == 0)
                found.push_back(script);
        return found;
    };

    // Links to a part of the window are accepted directly, and the same link through OpenExtUrl
    // takes the posted road.
    EXPECT_TRUE(KVPHOpenPageLink("kestrovaph:ph_browse;KVPH_NEWS"));
    EXPECT_EQ(KVPHSyncRequest::Execute({"OpenExtUrl", "kestrovaph:ph_browse;KVPH_INSTALLED"}), "empty");
    // A command not meant for links opens nothing.
    EXPECT_FALSE(KVPHOpenPageLink("kestrovaph:ph_browse;KVPH_QUIT"));
    // Drains the queue until it is empty, because a task may post further tasks, and "once" is
    // checked only after all have run.
    while (engine.RunPostedTasks() > 0) {
    }
    EXPECT_EQ(commands(), (std::vector<std::string>{"parseCommand('KVPH_NEWS')", "parseCommand('KVPH_INSTALLED')"}));
    EXPECT_TRUE(opener.opened.empty());
    // Zero is passed as the expected count, so the list must be empty: no copy of the window or
    // any other program was started.
    EXPECT_TRUE(PackhallTest::TakeStartedPrograms(reports.Path(), 0).empty());
    KVPHInstallManager::getInstance()->mainBrowser = 0;
}

TEST_F(DispatcherTest, OnUpdateRunsOnTheMainThread)
{
    PackhallTest::TempDir alerts;
    // Points the alert recording at a file in a temporary folder, so the alert raised by the
    // update request can be read back.
    setenv("PACKHALL_ALERT_RECORD", (alerts.Str() + "/alerts").c_str(), 1);
    EXPECT_EQ(KVPHSyncRequest::Execute({"OnUpdate"}), "empty");
    // Still false after the answer, because the request is made only by the posted task.
    EXPECT_FALSE(KVPHContentListGenerator::GetInstance()->IsUpdateRequested());
    engine.RunPostedTasks();
    EXPECT_TRUE(KVPHContentListGenerator::GetInstance()->IsUpdateRequested());
    EXPECT_FALSE(PackhallTest::ReadFile(alerts / "alerts").empty());
    // Removed so that later tests do not record alerts into a folder that no longer exists.
    unsetenv("PACKHALL_ALERT_RECORD");
}

TEST(DispatcherForms, NumbersAndTruthValues)
{
    EXPECT_EQ(BoolToString(true), "true");
    EXPECT_EQ(BoolToString(false), "false");
    EXPECT_EQ(toString(0), "0");
    EXPECT_EQ(toString(-1), "-1");
    // One above the largest 32-bit signed value, so a conversion through int would not print it
    // correctly.
    EXPECT_EQ(toString(4294967295LL), "4294967295");
}
