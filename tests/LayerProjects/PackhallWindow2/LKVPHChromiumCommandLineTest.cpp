// Chromium's command line for the two ways the window runs: headless without
// a display, an app window (no tabs, no address bar) with one; where the
// window opens; and where Chromium keeps its own files.
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHChromiumEngine.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool Has(const std::vector<std::string>& args, const std::string& arg)
{
    return std::find(args.begin(), args.end(), arg) != args.end();
}

bool HasAppArgument(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--app=", 0) == 0; });
}

} // namespace

TEST(ChromiumCommandLine, AppWindowOnADisplayHeadlessWithout)
{
    SKVPHChromiumOptions options;
    options.headless = false;
    const std::vector<std::string> onDisplay = LKVPHChromiumEngine::CommandLine(options);
    // Chromium takes an "about:" app address for no app at all and opens an
    // ordinary window with tabs and an address bar. The app window's X class
    // is the program's: its instance comes from the app address (a file
    // address of the root folder named like the program gives "KVPHwnd"; the
    // data page of before gave "text_html,"), its class from --class.
    EXPECT_TRUE(Has(onDisplay, "--app=file:///KVPHwnd")) << ::testing::PrintToString(onDisplay);
    EXPECT_TRUE(Has(onDisplay, "--class=KVPHwnd"));
    EXPECT_FALSE(Has(onDisplay, "--headless=new"));
    EXPECT_FALSE(Has(onDisplay, "about:blank"));

    options.headless = true;
    const std::vector<std::string> headless = LKVPHChromiumEngine::CommandLine(options);
    EXPECT_TRUE(Has(headless, "--headless=new"));
    EXPECT_EQ(headless.back(), "about:blank");
    EXPECT_FALSE(HasAppArgument(headless)) << ::testing::PrintToString(headless);
}

// Where the window opens: the frame of the last run, else the visible area of
// the main screen (the work area the desktop reports, given here), never
// below the smallest size of 960 by 650.
TEST(ChromiumCommandLine, TheWindowOpensOnItsLastFrameElseOnTheScreensVisibleArea)
{
    using Frame = Packhall::Linux::SScreenArea;
    PackhallTest::TempDir dir;
    const std::string file = (dir / "KVPHwnd_frame").string();
    const Frame screen{0, 27, 1920, 1053};
    struct Case {
        const char* saved; // nullptr: no file
        std::optional<Frame> workArea;
        std::optional<Frame> expected;
    } cases[] = {
        {nullptr, screen, screen},
        {nullptr, Frame{1920, 0, 2560, 1400}, Frame{1920, 0, 2560, 1400}},
        {"30 40 1200 800\n", screen, Frame{30, 40, 1200, 800}},
        {"30 40 500 400\n", screen, Frame{30, 40, 960, 650}},
        {"30 40 1200 800\n", std::nullopt, Frame{30, 40, 1200, 800}},
        {"not a frame\n", screen, screen},
        {"30 40 0 800\n", screen, screen},
        {nullptr, Frame{0, 0, 800, 560}, Frame{0, 0, 960, 650}},
        {nullptr, Frame{0, 0, 0, 0}, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "no file");
        boost::filesystem::remove(file);
        if (c.saved)
            PackhallTest::WriteFile(file, c.saved);
        const std::optional<Frame> frame = LKVPHChromiumEngine::StartFrame(file, c.workArea, 960, 650);
        ASSERT_EQ(c.expected.has_value(), frame.has_value());
        if (frame) {
            EXPECT_EQ(std::vector<int>({c.expected->left, c.expected->top, c.expected->width, c.expected->height}),
                      std::vector<int>({frame->left, frame->top, frame->width, frame->height}));
        }
    }

    // Chromium opens the window there; without a start frame, at the
    // smallest size where it likes.
    SKVPHChromiumOptions options;
    options.startFrame = screen;
    const std::vector<std::string> placed = LKVPHChromiumEngine::CommandLine(options);
    EXPECT_TRUE(Has(placed, "--window-position=0,27")) << ::testing::PrintToString(placed);
    EXPECT_TRUE(Has(placed, "--window-size=1920,1053"));
    options.startFrame.reset();
    const std::vector<std::string> unplaced = LKVPHChromiumEngine::CommandLine(options);
    EXPECT_TRUE(Has(unplaced, "--window-size=960,650")) << ::testing::PrintToString(unplaced);
    EXPECT_FALSE(std::any_of(unplaced.begin(), unplaced.end(),
                             [](const std::string& a) { return a.rfind("--window-position=", 0) == 0; }));
}

// Chromium's own files go into the window's folder as far as Chromium lets
// them be placed (its cache by its option, its configuration folder with the
// crash reports by its own variable); the user's own folders reach it as
// they are, for the user's fonts and desktop settings.
TEST(ChromiumCommandLine, ChromiumsOwnFilesGoToTheWindowsFolderAndTheUsersFoldersStay)
{
    PackhallTest::ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.config");
    PackhallTest::ScopedEnv data("XDG_DATA_HOME", "/home/u/.local/share");
    PackhallTest::ScopedEnv cache("XDG_CACHE_HOME", "/home/u/.cache");
    PackhallTest::ScopedEnv chromeConfig("CHROME_CONFIG_HOME", "/elsewhere");
    SKVPHChromiumOptions options;
    options.ownFilesDir = "/home/u/.cache/Norvane/Packhall/Browser";
    EXPECT_TRUE(Has(LKVPHChromiumEngine::CommandLine(options), "--disk-cache-dir=" + options.ownFilesDir + "/cache"));
    const std::vector<std::string> environment = LKVPHChromiumEngine::Environment(options);
    for (const char* kept :
         {"XDG_CONFIG_HOME=/home/u/.config", "XDG_DATA_HOME=/home/u/.local/share", "XDG_CACHE_HOME=/home/u/.cache"})
        EXPECT_TRUE(Has(environment, kept)) << kept;
    EXPECT_EQ(1, std::count_if(environment.begin(), environment.end(),
                               [](const std::string& e) { return e.starts_with("CHROME_CONFIG_HOME="); }));
    EXPECT_TRUE(Has(environment, "CHROME_CONFIG_HOME=" + options.ownFilesDir + "/config"));
}
