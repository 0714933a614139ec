// The desktop backend against stand-in desktop services on a private
// session bus (a real dbus-daemon): at most a few notices stay open, a new one
// closing the oldest.
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include "support/ChildProgram.h"
#include "support/StandInDesktop.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace PackhallTest;

// Two thousand notices once took the agent to 256 MB: each stayed open on
// the desktop and alive in the agent. Now the fourth closes the first.
TEST(DesktopBackendTest, AtMostThreeNoticesStayOpenTheOldestClosing)
{
    TempDir dir;
    StandInDesktopServices services(dir.Path());
    ASSERT_TRUE(services.Ready());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", services.Address());
    ScopedEnv noDisplay("DISPLAY", "");
    ScopedEnv noWayland("WAYLAND_DISPLAY", "");

    std::unique_ptr<Packhall::IBalloonerBackend> backend = Packhall::CreateDesktopBalloonerBackend();
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(backend->PostNotification(CJXString(L"News"), CJXString::FromUTF8String(std::to_string(i).c_str()),
                                              CJXString()));
    EXPECT_EQ(services.Shown(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(services.Closed(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7}));
    // Letting go of the agent's side leaves the last three to the desktop.
    backend.reset();
    EXPECT_EQ(services.Closed().size(), 7u);
}
