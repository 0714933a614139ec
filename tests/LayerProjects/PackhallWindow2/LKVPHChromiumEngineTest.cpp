// The engine against the real headless Chromium, driven from the test: the
// browsers it makes and the pages Chromium then holds, read over Chromium's
// debugging port.
#include "DevToolsPage.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHChromiumEngine.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <unistd.h>

using namespace PackhallTest;

namespace {

constexpr char kPrefix[] = "https://kvph-engine.invalid/ph/";

// Answers every page address under the prefix with a small page, and
// keeps the links of the top frame it is asked about.
class PageClient : public IKVPHEngineClient {
public:
    void OnBrowserCreated(KVPHBrowserId, bool) override {}
    void OnBrowserClosed(KVPHBrowserId) override {}
    std::optional<KVPHResponse> OnRequest(const KVPHRequest& request) override
    {
        if (request.url.rfind(kPrefix, 0) == 0)
            return KVPHResponse{"<!DOCTYPE html><title>engine test</title><p>page</p>", "text/html", 200};
        std::lock_guard<std::mutex> guard(lock);
        if (request.navigation && request.topFrame)
            topFrameLinks.push_back(request.url);
        return std::nullopt;
    }
    std::vector<std::string> TopFrameLinks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return topFrameLinks;
    }

private:
    std::mutex lock;
    std::vector<std::string> topFrameLinks;
};

class ChromiumEngineTest : public ::testing::Test {
protected:
    ChromiumEngineTest() : port(FreePort())
    {
        options.userDataDir = (root.Path() / "profile").string();
        options.pagePrefix = kPrefix;
        options.noSandbox = ::geteuid() == 0;
        options.debuggingPort = port;
        engine = std::make_shared<LKVPHChromiumEngine>(options);
    }
    ~ChromiumEngineTest() override { engine->Shutdown(); }

    // Asks the started engine for a browser on the main page: whether the
    // page got there.
    ::testing::AssertionResult OpensTheMainPage()
    {
        engine->SetClient(client);
        const KVPHBrowserId browser = engine->CreateBrowser(mainPage);
        if (browser == 0)
            return ::testing::AssertionFailure() << "no browser";
        if (!CJXRunLoop::GetMain()->RunUntil([&] { return engine->MainFrameUrl(browser) == mainPage; }, 60000))
            return ::testing::AssertionFailure() << "the page is at " << engine->MainFrameUrl(browser);
        return ::testing::AssertionSuccess();
    }

    const std::string mainPage = std::string(kPrefix) + "main";
    TempRoot root;
    unsigned short port;
    SKVPHChromiumOptions options;
    std::shared_ptr<LKVPHChromiumEngine> engine;
    std::shared_ptr<PageClient> client = std::make_shared<PageClient>();
};

} // namespace

TEST_F(ChromiumEngineTest, TheFirstBrowserIsTheOnePageChromiumStartedWith)
{
    std::string error;
    ASSERT_TRUE(engine->Start(error)) << error;
    // Asked for at once, before the main loop has run, as the window asks
    // for its browser right after start-up.
    ASSERT_TRUE(OpensTheMainPage());

    // Chromium holds that one page and no other (its list may show the
    // address a moment after the page has it).
    std::vector<std::string> pages;
    WaitUntil([&] {
        pages.clear();
        for (const auto& target : PageTargets(port))
            pages.push_back(target.value("url", ""));
        return std::find(pages.begin(), pages.end(), mainPage) != pages.end();
    });
    EXPECT_EQ(std::vector<std::string>{mainPage}, pages);
}

TEST_F(ChromiumEngineTest, WorkGivenToTheStartRunsWhileChromiumStarts)
{
    // The work runs once, with Chromium's process already running and its
    // first page not yet awaited; the start then still waits for that page.
    int runs = 0;
    bool chromiumRan = false;
    std::string error;
    ASSERT_TRUE(engine->Start(error, [&] {
        ++runs;
        chromiumRan = engine->ChromiumPid() > 0 && ::kill(engine->ChromiumPid(), 0) == 0;
    })) << error;
    EXPECT_EQ(1, runs);
    EXPECT_TRUE(chromiumRan);
    EXPECT_TRUE(OpensTheMainPage());
}

// A navigation to an address Chromium does not load that the page script
// cannot end (one the browser itself begins, here over the debugging port)
// still reaches the client as the link of the top frame, once Chromium has
// begun it. Chromium then asks the desktop which program takes the link's
// scheme (xdg-settings, played by a stand-in that records how it was
// started) for the dialog it would show, which nobody answers when
// headless: nothing of the desktop is started to open the link.
TEST_F(ChromiumEngineTest, ALinkThePageCannotEndStillReachesTheClient)
{
    TempDir desktop;
    TempDir reports;
    for (const char* tool : {"xdg-open", "xdg-settings", "xdg-mime"})
        CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), tool);
    ScopedEnv path("PATH", desktop.Str() + ":" + std::getenv("PATH"));
    ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    std::string error;
    ASSERT_TRUE(engine->Start(error)) << error;
    ASSERT_TRUE(OpensTheMainPage());
    DevToolsPage page;
    ASSERT_TRUE(page.ConnectWithin(port, "/main", std::chrono::seconds(20)));
    const std::string link = "kestrovaph:ph_browse;KVPH_NEWS";
    page.Call("Page.navigate", {{"url", link}});
    EXPECT_TRUE(CJXRunLoop::GetMain()->RunUntil([&] { return !client->TopFrameLinks().empty(); }, 20000));
    EXPECT_EQ(client->TopFrameLinks(), std::vector<std::string>{link});
    // The desktop is asked whether a program takes the scheme, then which
    // one (the dialog's question, asked once Chromium chose to ask the user
    // in place of handing the link on); it is never told to open the link
    // (xdg-open) nor asked about a document (xdg-mime). The questions end
    // with the browser's desktop entry, which depends on the installed
    // Chromium.
    const std::vector<std::string> started = TakeStartedPrograms(reports.Path(), 2);
    ASSERT_EQ(started.size(), 2u) << ::testing::PrintToString(started);
    EXPECT_EQ(started[0].rfind("xdg-settings check default-url-scheme-handler kestrovaph", 0), 0u) << started[0];
    EXPECT_EQ(started[1].rfind("xdg-settings get default-url-scheme-handler kestrovaph", 0), 0u) << started[1];
}
