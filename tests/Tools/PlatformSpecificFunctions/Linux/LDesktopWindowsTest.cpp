// The desktop's windows on a real X server (Xvfb, started for each case). The
// test plays the window manager: it publishes the work area and the list of
// client windows on the root window, as window managers do, and takes the
// requests sent to it.
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopWindows.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Success, ...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

using PackhallTest::ScopedEnv;
using Packhall::Linux::SScreenArea;

namespace {

// Xvfb with one 1280x800 screen on a display number of its choosing, no
// network; ended with the object.
class XServer {
public:
    XServer()
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const std::string fd = std::to_string(ready[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            m_pid = 0;
            ::close(ready[0]);
            return;
        }
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd in{ready[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            char block[16];
            if (::poll(&in, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::read(ready[0], block, sizeof block);
            if (n <= 0)
                break;
            number.append(block, static_cast<size_t>(n));
        }
        ::close(ready[0]);
        if (number.find('\n') != std::string::npos)
            m_name = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

class DesktopWindows : public ::testing::Test {
protected:
    DesktopWindows() : display(nullptr)
    {
        if (server.Name().empty())
            return;
        useDisplay.emplace("DISPLAY", server.Name());
        display = ::XOpenDisplay(server.Name().c_str());
    }
    ~DesktopWindows() override
    {
        if (display)
            ::XCloseDisplay(display);
    }
    void SetUp() override { ASSERT_NE(nullptr, display) << "no X server (Xvfb) could be started"; }

    Window Root() const { return DefaultRootWindow(display); }
    Atom Intern(const char* name) const { return ::XInternAtom(display, name, False); }
    void SetItems(Window window, const char* property, Atom type, const std::vector<long>& items)
    {
        ::XChangeProperty(display, window, Intern(property), type, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        ::XSync(display, False);
    }
    // A top-level window with the class, listed as the window manager lists
    // its clients.
    Window MakeWindow(const std::string& windowClass)
    {
        const Window window = ::XCreateSimpleWindow(display, Root(), 0, 0, 100, 100, 0, 0, 0);
        const std::string value = "instance" + std::string(1, '\0') + windowClass + std::string(1, '\0');
        ::XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
        return window;
    }

    XServer server;
    std::optional<ScopedEnv> useDisplay;
    Display* display;
};

} // namespace

TEST_F(DesktopWindows, TheMainScreensVisibleAreaIsTheWorkAreaOfTheCurrentDesktop)
{
    // Without a work area: the whole screen.
    EXPECT_EQ(SScreenArea({0, 0, 1280, 800}), Packhall::Linux::GetMainScreenWorkArea());

    struct Case {
        std::vector<long> workAreas; // four numbers per desktop
        long currentDesktop;
        SScreenArea expected;
    } cases[] = {
        {{0, 27, 1280, 773}, 0, {0, 27, 1280, 773}},
        {{0, 0, 1280, 800, 64, 0, 1216, 760}, 1, {64, 0, 1216, 760}},
        // A desktop the work area list does not reach: the first one's.
        {{0, 27, 1280, 773}, 3, {0, 27, 1280, 773}},
        // Only what lies on the screen.
        {{-100, 30, 3000, 900}, 0, {0, 30, 1280, 770}},
        // Nothing on the screen: the whole screen.
        {{2000, 0, 100, 100}, 0, {0, 0, 1280, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.workAreas));
        SetItems(Root(), "_NET_WORKAREA", XA_CARDINAL, c.workAreas);
        SetItems(Root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL, {c.currentDesktop});
        EXPECT_EQ(c.expected, Packhall::Linux::GetMainScreenWorkArea());
    }

    // Without a display there is none.
    ScopedEnv noDisplay("DISPLAY", "");
    EXPECT_EQ(std::nullopt, Packhall::Linux::GetMainScreenWorkArea());
}

TEST_F(DesktopWindows, TheWindowManagerIsAskedToActivateTheWindowsOfTheRunningCopy)
{
    // The running copy's window has the program's name as its class.
    const std::string program = Packhall::Linux::GetOwnExecutablePath().filename().string();
    const Window other = MakeWindow("Other");
    const Window copy = MakeWindow(program);
    SetItems(Root(), "_NET_CLIENT_LIST", XA_WINDOW, {static_cast<long>(other), static_cast<long>(copy)});
    ::XSelectInput(display, Root(), SubstructureRedirectMask);
    ::XSync(display, False);

    Packhall::ActivateWindowWithTitle(CJXString::FromUTF8String("any title"));

    // Exactly one request, as a pager makes it, for that window.
    std::vector<XClientMessageEvent> requests;
    PackhallTest::WaitUntil([&] {
        ::XSync(display, False);
        while (::XPending(display) > 0) {
            XEvent event;
            ::XNextEvent(display, &event);
            if (event.type == ClientMessage)
                requests.push_back(event.xclient);
        }
        return !requests.empty();
    });
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(copy, requests[0].window);
    EXPECT_EQ(Intern("_NET_ACTIVE_WINDOW"), requests[0].message_type);
    EXPECT_EQ(2, requests[0].data.l[0]);

    EXPECT_FALSE(Packhall::Linux::ActivateWindowsOfClass("Nobody"));
    EXPECT_TRUE(Packhall::Linux::ActivateWindowsOfClass("Other"));
}
