/*
 * Tests a browser client handler driven through a FakeEngine: the first browser opened becomes the
 * main browser and later ones become popups, and scripts, commands and status notices reach only
 * the main browser. It also covers developer tools, request routing and menu actions, the app
 * delegate's start-up, and the parsing of arguments. Each fixture test sets the prefix URL before
 * any browser opens, resets the message loop, registers a fresh handler globally, and makes it the
 * engine's client. Work the handler posts to the main loop only shows up after RunPosted. TearDown
 * clears the global handler and both hooks, so no test inherits another's router or index loader.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"

#include "FakeEngine.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientAppDelegate.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWindowFunctions.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndParams.h"
#include "View/Common/PreferencesApplication.h"

#include <gtest/gtest.h>

namespace {

// Pages under this prefix count as the handler's own pages, and its scheme and host are the own
// origin in the request test.
const std::string kPrefix = "https://kvph.invalid/pages/";

class KVPHClientHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVPHSetPrefixURL(kPrefix);
        // Resetting the loop keeps a quit flag set by an earlier test from making
        // AppIsMessageLoopQuitting true too early.
        AppResetMessageLoop();
        handler = std::make_shared<KVPHClientHandler>(&status);
        // The handler is registered both globally and as the engine's client; the tests later
        // check each registration separately through getHandler and the engine.
        setHandler(handler);
        engine.SetClient(handler);
    }
    void TearDown() override
    {
        setHandler(nullptr);
        KVPHSetRequestRouter(nullptr);
        KVPHSetSearchIndexLoader(nullptr);
    }
    // Pumps the main loop for a bounded time so that clean-up and menu actions posted by the
    // handler actually run.
    void RunPosted() { CJXRunLoop::GetMain()->RunFor(50); }

    FakeEngine engine;
    // The handler is built on this broadcaster, so NotifyAll on it is how the status test reaches
    // the handler.
    CJXBroadcaster status;
    std::shared_ptr<KVPHClientHandler> handler;
};

using Scripts = std::vector<std::string>;

} // namespace

TEST_F(KVPHClientHandlerTest, FirstBrowserIsMainLaterOnesArePopupsAndTheLastCloseQuits)
{
    int indexLoads = 0;
    // The counter shows the search index is loaded once, when the main browser appears, and never
    // for popups.
    KVPHSetSearchIndexLoader([&] { ++indexLoads; });

    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    EXPECT_EQ(main, handler->GetMainBrowser());
    EXPECT_EQ(main, AppGetBrowser());
    EXPECT_EQ(main, KVPHInstallManager::getInstance()->mainBrowser.load());
    EXPECT_EQ(1, indexLoads);

    // A popup's URL does not matter: one outside the prefix is listed just like one inside it, and
    // in order of opening.
    const KVPHBrowserId popup1 = engine.OpenBrowser("https://elsewhere.invalid/", true);
    const KVPHBrowserId popup2 = engine.OpenBrowser(kPrefix + "help", true);
    EXPECT_EQ((std::vector<KVPHBrowserId>{popup1, popup2}), handler->GetPopups());
    EXPECT_EQ(3, KVPHClientHandler::GetBrowserCount());
    EXPECT_EQ(1, indexLoads);

    // Closing a popup leaves the main browser alone.
    engine.CloseByUser(popup1);
    EXPECT_EQ(main, handler->GetMainBrowser());
    EXPECT_EQ((std::vector<KVPHBrowserId>{popup2}), handler->GetPopups());

    // Closing the main browser while a popup is open does not end the loop;
    // the window's clean-up releases the client.
    engine.CloseByUser(main);
    // Both the handler and the install manager drop the main browser, so anything reading either
    // of them sees 0.
    EXPECT_EQ(0, handler->GetMainBrowser());
    EXPECT_EQ(0, KVPHInstallManager::getInstance()->mainBrowser.load());
    EXPECT_FALSE(AppIsMessageLoopQuitting());
    RunPosted();
    // After the posted clean-up the global handler is gone, and executeJavascript then fails
    // because there is no main browser.
    EXPECT_EQ(nullptr, getHandler());
    EXPECT_FALSE(handler->executeJavascript("1"));

    // A browser that was never listed is simply counted down.
    engine.CloseByUser(popup2);
    // The count goes 3 → 2 → 1 → 0; the quit starts only when the last browser closes.
    EXPECT_EQ(0, KVPHClientHandler::GetBrowserCount());
    EXPECT_TRUE(AppIsMessageLoopQuitting());
}

TEST_F(KVPHClientHandlerTest, ABrowserMadeWhileThereIsNoMainBrowserBecomesTheMainBrowser)
{
    const KVPHBrowserId first = engine.OpenBrowser(kPrefix + "main", false);
    const KVPHBrowserId popup = engine.OpenBrowser(kPrefix + "x", true);
    engine.CloseByUser(first);
    // The new browser is opened as a popup, yet it becomes the main browser because none existed.
    // The earlier popup stays in the popup list.
    const KVPHBrowserId next = engine.OpenBrowser(kPrefix + "y", true);
    EXPECT_EQ(next, handler->GetMainBrowser());
    EXPECT_EQ((std::vector<KVPHBrowserId>{popup}), handler->GetPopups());
}

TEST_F(KVPHClientHandlerTest, ScriptsGoToTheMainBrowserOnly)
{
    // With no main browser there is nowhere to run the script, so the call reports false.
    EXPECT_FALSE(handler->executeJavascript("a();"));
    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    const KVPHBrowserId popup = engine.OpenBrowser(kPrefix + "p", true);
    EXPECT_TRUE(handler->executeJavascript("a();"));
    handler->sendCommand("KVPH_NEWS");
    handler->sendCommand("it's \\ odd");
    EXPECT_EQ((Scripts{"a();", "parseCommand('KVPH_NEWS');", "parseCommand('it\\'s \\\\ odd');"}),
              engine.Scripts(main));
    EXPECT_TRUE(engine.Scripts(popup).empty());
}

TEST_F(KVPHClientHandlerTest, StatusNoticesReachThePageOnlyWhileItIsThere)
{
    CJXNotification notice;
    // NotifyAll reports false until a main browser exists, then true while the page is there.
    EXPECT_FALSE(status.NotifyAll(&notice));
    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    EXPECT_TRUE(status.NotifyAll(&notice));
    EXPECT_EQ((Scripts{"ConnectionStatusChanged();"}), engine.Scripts(main));
    // Clearing only the global registration is enough to stop notices reaching the page.
    setHandler(nullptr);
    EXPECT_FALSE(status.NotifyAll(&notice));
}

TEST_F(KVPHClientHandlerTest, DeveloperToolsOpenOnceWhileOpenAndOnlyWithThePort)
{
    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    handler->showDevTools();
    // With devToolsPort unset, showDevTools sends nothing at all.
    EXPECT_TRUE(engine.Scripts(main).empty()) << "no debugging port, no tools";

    engine.devToolsPort = 4646;
    const std::string url = engine.DevToolsUrl(main);
    handler->showDevTools();
    // The second call adds no script while the first tools window counts as open.
    handler->showDevTools();
    EXPECT_EQ((Scripts{"window.open('" + url + "');"}), engine.Scripts(main));

    // The page opens the tools as a popup; once it closed they open again.
    const KVPHBrowserId tools = engine.OpenBrowser(url, true);
    engine.CloseByUser(tools);
    handler->showDevTools();
    // Once the tools popup is closed, the next call sends a second window.open script.
    EXPECT_EQ(2u, engine.Scripts(main).size());
}

TEST_F(KVPHClientHandlerTest, PreferencesSyncCallbackRunsInTheInstallBridgesBrowser)
{
    Packhall::IPreferencesApplication* application = Packhall::IPreferencesApplication::GetInstance();
    application->SetStartWithAccountSetup(true);
    // The account-setup flag is cleared even though no browser exists yet.
    handler->preferences_sync_callback();
    EXPECT_FALSE(application->NeedStartWithAccountSetup()) << "cleared even without a page";
    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    handler->preferences_sync_callback();
    // The sync script is sent to the main browser without a trailing semicolon, unlike the command
    // scripts.
    EXPECT_EQ((Scripts{"on_preferences_sync_success()"}), engine.Scripts(main));
}

TEST_F(KVPHClientHandlerTest, RequestsGoToTheRouterHookAndMenuActionsToTheDelegate)
{
    KVPHRequest request;
    request.url = kPrefix + "main";
    // With no router set, OnRequest gives no response.
    EXPECT_FALSE(handler->OnRequest(request)) << "no router: no answer";

    std::vector<std::string> routed;
    KVPHSetRequestRouter([&](const KVPHRequest& r) -> std::optional<KVPHResponse> {
        routed.push_back(r.url);
        return KVPHResponse{"<p>" + r.url + "</p>", "text/html", 200};
    });
    auto answer = handler->OnRequest(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ("<p>" + kPrefix + "main</p>", answer->data);

    const KVPHBrowserId main = engine.OpenBrowser(kPrefix + "main", false);
    // Each menu action maps to a command; note that onShowPreferences sends KVPH_ACCOUNT.
    const struct {
        const char* action;
        const char* script;
    } menu[] = {
        {"onShowAbout", "parseCommand('KVPH_ABOUT');"},     {"onShowPreferences", "parseCommand('KVPH_ACCOUNT');"},
        {"onShowHelpDesk", "parseCommand('KVPH_HELP');"},   {"onShowMyAccount", "parseCommand('KVPH_MYACCOUNT');"},
        {"onShowNews", "parseCommand('KVPH_NEWS');"},
    };
    Scripts expected;
    // Asked by the script of the own page.
    request.origin = "https://kvph.invalid";
    request.script = true;
    for (const auto& item : menu) {
        request.url = kPrefix + kKVPHMenuPath + "?" + item.action;
        // Menu requests get the "empty" answer at once, while their scripts are posted and appear
        // only after RunPosted.
        answer = handler->OnRequest(request);
        ASSERT_TRUE(answer) << item.action;
        EXPECT_EQ("empty", answer->data);
        expected.push_back(item.script);
    }
    EXPECT_TRUE(engine.Scripts(main).empty()) << "actions run on the main loop, after the answer";
    RunPosted();
    EXPECT_EQ(expected, engine.Scripts(main));

    // A page of another origin, a page that cannot be told, or the own
    // page's markup (an image) runs no action.
    const std::pair<const char*, bool> strangers[] = {
        {"https://other.invalid", true}, {"", true}, {"http://kvph.invalid", true}, {"https://kvph.invalid", false}};
    for (const auto& [origin, script] : strangers) {
        KVPHRequest stranger;
        stranger.url = kPrefix + kKVPHMenuPath + "?onShowAbout";
        stranger.origin = origin;
        stranger.script = script;
        answer = handler->OnRequest(stranger);
        ASSERT_TRUE(answer) << origin;
        EXPECT_EQ(403, answer->status) << origin;
        EXPECT_EQ("", answer->data) << origin;
    }
    RunPosted();
    EXPECT_EQ(expected, engine.Scripts(main)) << "no further action ran";

    // An unknown action is the router's business.
    request.url = kPrefix + kKVPHMenuPath + "?onQuit";
    routed.clear();
    // An action name outside the menu table is passed to the router unchanged.
    handler->OnRequest(request);
    EXPECT_EQ((std::vector<std::string>{request.url}), routed);
}

TEST(KVPHClientAppDelegateTest, CreateAppOpensTheMainPageWithTheFirstArgumentAsQuery)
{
    KVPHSetPrefixURL(kPrefix);
    const char* argv[] = {"/x/KVPHwnd", "KVPH_ABOUT&x=1", "second"};
    KVPHWndParams::getInstance()->init(3, argv);
    FakeEngine engine;
    // createApp opens the main page with the first argument as its query; the second argument is
    // ignored.
    KVPHClientAppDelegate::createApp();
    ASSERT_NE(nullptr, getHandler());
    EXPECT_EQ((std::vector<std::string>{kPrefix + "main?KVPH_ABOUT&x=1"}), engine.created);
    EXPECT_EQ(getHandler().get(), engine.Client());

    // Menu actions do nothing once the window's client is gone.
    engine.AnnounceCreated(1);
    // After cleanup, the delegate's menu and dev-tools calls have no client to act on, so the
    // announced browser receives no scripts.
    KVPHClientAppDelegate::cleanup();
    KVPHClientAppDelegate::onShowAbout();
    KVPHClientAppDelegate::testDevToolsShow();
    EXPECT_TRUE(engine.Scripts(1).empty());
    // This test has no fixture, so it clears the global handler that createApp registered.
    setHandler(nullptr);
}

TEST(KVPHWndParamsTest, ArgumentsThatAreNotUSASCIIAreStoredEmpty)
{
    const char* argv[] = {"/x/KVPHwnd", "KVPH_NEWS", "KVPH_\xC3\xA9"};
    KVPHWndParams params;
    // argc counts the program name, so the last index is 2 and index 3 throws std::out_of_range.
    params.init(3, argv);
    ASSERT_EQ(3, params.argc());
    EXPECT_EQ(CJXString(L"KVPH_NEWS"), params.wargv(1));
    // The argument with bytes outside US-ASCII is kept in place but stored as an empty string.
    EXPECT_TRUE(params.wargv(2).IsEmpty());
    EXPECT_THROW(params.wargv(3), std::out_of_range);
}
