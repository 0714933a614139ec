// Chromium's command line for the two ways the window runs: headless without
// a display, an app window (no tabs, no address bar) with one.
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHChromiumEngine.h"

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
    // ordinary window with tabs and an address bar; an empty data page opens
    // as the app window.
    EXPECT_TRUE(Has(onDisplay, "--app=data:text/html,")) << ::testing::PrintToString(onDisplay);
    EXPECT_TRUE(Has(onDisplay, "--class=KVPHwnd"));
    EXPECT_FALSE(Has(onDisplay, "--headless=new"));
    EXPECT_FALSE(Has(onDisplay, "about:blank"));

    options.headless = true;
    const std::vector<std::string> headless = LKVPHChromiumEngine::CommandLine(options);
    EXPECT_TRUE(Has(headless, "--headless=new"));
    EXPECT_EQ(headless.back(), "about:blank");
    EXPECT_FALSE(HasAppArgument(headless)) << ::testing::PrintToString(headless);
}
