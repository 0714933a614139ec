// The desktop backend against stand-in desktop services on a private
// session bus (a real dbus-daemon): at most a few notices stay open, a new one
// closing the oldest; the status item and its menu as the panel reads and
// uses them over the bus.
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include "support/ChildProgram.h"
#include "support/StandInDesktop.h"
#include "support/TempRoot.h"

#include "RecordingDelegate.h"

#include <boost/filesystem/path.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace PackhallTest;

namespace {

// A session bus with the stand-in desktop services, and no display.
struct SessionWithoutDisplay {
    explicit SessionWithoutDisplay(bool statusItemHost = true) : services(dir.Path(), statusItemHost) {}
    TempDir dir;
    StandInDesktopServices services;
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", services.Address()};
    ScopedEnv noDisplay{"DISPLAY", ""};
    ScopedEnv noWayland{"WAYLAND_DISPLAY", ""};
};

} // namespace

// Two thousand notices once took the agent to 256 MB: each stayed open on
// the desktop and alive in the agent. Now the fourth closes the first.
TEST(DesktopBackendTest, AtMostThreeNoticesStayOpenTheOldestClosing)
{
    SessionWithoutDisplay session;
    StandInDesktopServices& services = session.services;
    ASSERT_TRUE(services.Ready());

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

// A desktop whose notification service starts after the agent (a login that
// starts the agent first): notices that come due once the service is there
// are shown.
TEST(DesktopBackendTest, ANotificationServiceThatStartsLaterIsUsed)
{
    SessionWithoutDisplay session;
    StandInDesktopServices& services = session.services;
    ASSERT_TRUE(services.Ready());
    ASSERT_TRUE(services.SetNotificationServiceRunning(false));
    {
        std::unique_ptr<Packhall::IBalloonerBackend> backend = Packhall::CreateDesktopBalloonerBackend();
        CJXRunLoop* loop = CJXRunLoop::GetCurrent();
        loop->RunFor(0);
        EXPECT_FALSE(backend->PostNotification(CJXString(L"Early"), CJXString(L"e"), CJXString()));

        ASSERT_TRUE(services.SetNotificationServiceRunning(true));
        EXPECT_TRUE(loop->RunUntil(
            [&] { return backend->PostNotification(CJXString(L"Later"), CJXString(L"l"), CJXString()); }, 20000));
        EXPECT_EQ(std::vector<std::string>{"Later|l"}, services.Notices());
        backend.reset();
    }
    // The process's shared connection outlives the private bus; it must not
    // end the process when the bus goes.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
}

namespace {

// Names of the status item and its menu on the bus, as the panel finds them.
const char kItemPath[] = "/StatusNotifierItem";
const char kItemInterface[] = "org.kde.StatusNotifierItem";

// The control over the real desktop backend, with a delegate that records;
// the item lives on this thread's main loop, which turns while the tests
// wait for it.
struct DesktopControl {
    RecordingDelegate delegate;
    Packhall::CBalloonerControl control{Packhall::CreateDesktopBalloonerBackend()};
    DesktopControl() { control.SetDelegate(&delegate); }
};

bool TurnUntil(const std::function<bool()>& condition)
{
    return CJXRunLoop::GetMain()->RunUntil(condition, 60000);
}

} // namespace

// The panel reads the item and its menu over the bus, and its clicks reach
// the agent's actions; nothing of a toolkit is needed for it.
TEST(DesktopBackendTest, ThePanelReadsTheItemAndItsMenuAndItsClicksReachTheAgent)
{
    SessionWithoutDisplay session;
    StandInDesktopServices& services = session.services;
    ASSERT_TRUE(services.Ready());
    int exits = 0;
    Packhall::SetExitApplicationHandler([&] { ++exits; });

    DesktopControl desktop;
    desktop.delegate.downloading = true;
    desktop.control.SetTooltTipText(CJXString(L"Kestrova Packhall\nDownloading Tollace_2..."));
    desktop.control.ShowIcon();
    ASSERT_TRUE(TurnUntil([&] { return services.RegisteredItems() == 1; }));
    const std::string item = services.ItemServices()[0];

    std::string error;
    GVariant* reply = services.CallItem(item, kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                                        g_variant_new("(s)", kItemInterface), &error);
    ASSERT_TRUE(reply) << error;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    const auto text = [&](const char* name) {
        const gchar* value = "";
        g_variant_lookup(properties, name, "&s", &value);
        return std::string(value);
    };
    EXPECT_EQ(text("Id"), "kestrova-packhall");
    EXPECT_EQ(text("Category"), "ApplicationStatus");
    EXPECT_EQ(text("Status"), "Active");
    EXPECT_EQ(text("IconName"), "Packhall-16");
    EXPECT_EQ(boost::filesystem::path(text("IconThemePath")).filename(), "Resources");
    const gchar* tipTitle = "";
    const gchar* tipText = "";
    EXPECT_TRUE(g_variant_lookup(properties, "ToolTip", "(&s@a(iiay)&s&s)", nullptr, nullptr, &tipTitle, &tipText));
    EXPECT_STREQ(tipTitle, "Kestrova Packhall");
    EXPECT_STREQ(tipText, "Downloading Tollace_2...");
    const gchar* menuPath = "";
    ASSERT_TRUE(g_variant_lookup(properties, "Menu", "&o", &menuPath));
    const std::string menu = menuPath;
    g_variant_unref(properties);
    g_variant_unref(reply);

    // The status line heads the menu; its underscore is not an access key.
    const SPanelMenu layout = services.ReadMenu(item, menu);
    EXPECT_EQ(layout.rows, (std::vector<std::string>{"(off) Kestrova Packhall\nDownloading Tollace__2...", "----",
                                                     "Open Packhall", "Preferences...", "Pause download", "News",
                                                     "Help", "My Account", "Remove Notification", "Quit"}));

    const struct {
        std::string row;
        const char* event;
        std::vector<std::string> calls;
        int exits;
    } cases[] = {
        {"Open Packhall", "clicked", {"click "}, 0},
        {"Preferences...", "clicked", {"preferences"}, 0},
        {"Pause download", "clicked", {"pause"}, 0},
        {"News", "clicked", {"news"}, 0},
        {"Help", "clicked", {"help"}, 0},
        {"My Account", "clicked", {"account"}, 0},
        {"Remove Notification", "clicked", {}, 1},
        {"Quit", "clicked", {"quit"}, 0},
        {"Quit", "hovered", {}, 0},
        {"(off) Kestrova Packhall\nDownloading Tollace__2...", "clicked", {}, 0},
    };
    for (const auto& c : cases) {
        desktop.delegate.calls.clear();
        exits = 0;
        ASSERT_NE(layout.Id(c.row), -1) << c.row;
        EXPECT_TRUE(services.SendMenuEvent(item, menu, layout.Id(c.row), c.event)) << c.row;
        EXPECT_EQ(desktop.delegate.calls, c.calls) << c.row << " " << c.event;
        EXPECT_EQ(exits, c.exits) << c.row;
    }
    EXPECT_FALSE(services.SendMenuEvent(item, menu, 999, "clicked"));

    // A click on the icon itself opens the window.
    desktop.delegate.calls.clear();
    reply = services.CallItem(item, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    EXPECT_EQ(desktop.delegate.calls, std::vector<std::string>{"click "});
    Packhall::SetExitApplicationHandler(nullptr);
}

// The menu follows the download state and the status line, the panel being
// told what changed; a desktop without a status-item host is said once in
// the log, and every watcher that appears later, or again, gets the item.
TEST(DesktopBackendTest, TheMenuFollowsTheStateAndEveryNewWatcherGetsTheItem)
{
    std::vector<std::string> logged;
    JXLogSetSink([&](EJXLogLevel, const std::string& text) { logged.push_back(text); });
    const auto saidNoHost = [&] {
        return std::count_if(logged.begin(), logged.end(),
                             [](const std::string& line) { return line.find("no status-item host") == 0; });
    };
    SessionWithoutDisplay session(/*statusItemHost=*/false);
    StandInDesktopServices& services = session.services;
    ASSERT_TRUE(services.Ready());

    DesktopControl desktop;
    desktop.control.ShowIcon();
    ASSERT_TRUE(TurnUntil([&] { return saidNoHost() > 0; }));
    desktop.control.ShowIcon();
    EXPECT_EQ(services.RegisteredItems(), 0u);

    // A panel starts.
    ASSERT_TRUE(services.SetWatcherRunning(true));
    ASSERT_TRUE(TurnUntil([&] { return services.RegisteredItems() == 1; }));
    const std::string item = services.ItemServices()[0];
    EXPECT_EQ(services.ReadMenu(item, "/MenuBar").rows,
              (std::vector<std::string>{"Open Packhall", "Preferences...", "(off) Pause downloading", "News", "Help",
                                        "My Account", "Remove Notification", "Quit"}));

    // Paused: the pause item changes in place.
    size_t seen = services.ItemSignals().size();
    const auto sent = [&](const std::string& signal) {
        return PackhallTest::WaitUntil([&] {
            const std::vector<std::string> signals = services.ItemSignals();
            return std::find(signals.begin() + static_cast<long>(seen), signals.end(), signal) != signals.end();
        });
    };
    desktop.delegate.paused = true;
    desktop.control.ShowIcon();
    EXPECT_TRUE(sent("ItemsPropertiesUpdated"));
    const SPanelMenu paused = services.ReadMenu(item, "/MenuBar");
    ASSERT_EQ(paused.rows.size(), 8u);
    EXPECT_EQ(paused.rows[2], "Resume download");
    desktop.delegate.calls.clear();
    EXPECT_TRUE(services.SendMenuEvent(item, "/MenuBar", paused.ids[2], "clicked"));
    EXPECT_EQ(desktop.delegate.calls, std::vector<std::string>{"resume"});

    // A status line: a new layout and tooltip.
    seen = services.ItemSignals().size();
    desktop.control.SetTooltTipText(CJXString(L"Kestrova Packhall\nDownload Paused"));
    desktop.control.ShowIcon();
    EXPECT_TRUE(sent("NewToolTip"));
    EXPECT_TRUE(sent("LayoutUpdated"));
    const SPanelMenu withStatus = services.ReadMenu(item, "/MenuBar");
    ASSERT_EQ(withStatus.rows.size(), 10u);
    EXPECT_EQ(withStatus.rows[0], "(off) Kestrova Packhall\nDownload Paused");

    // The panel restarts.
    ASSERT_TRUE(services.SetWatcherRunning(false));
    ASSERT_TRUE(services.SetWatcherRunning(true));
    ASSERT_TRUE(TurnUntil([&] { return services.RegisteredItems() == 2; }));
    EXPECT_EQ(services.ItemServices()[1], item);
    EXPECT_EQ(saidNoHost(), 1);
    JXLogSetSink(nullptr);
}

// A click that ends the agent is answered before the agent leaves the bus:
// the agent's loop ends with the click ("Remove Notification"; Quit ends it
// the same way through the application) and its backend goes at once, as
// when the agent's main returns. The panel waits for the answer to every
// click it sends; a connection closed with the answer still queued dropped
// it, and the panel was told that the agent left without answering.
TEST(DesktopBackendTest, AClickThatEndsTheAgentIsAnsweredBeforeTheAgentLeavesTheBus)
{
    SessionWithoutDisplay session;
    StandInDesktopServices& services = session.services;
    ASSERT_TRUE(services.Ready());
    bool exited = false;
    Packhall::SetExitApplicationHandler([&] { exited = true; });
    GDBusConnection* panel = g_dbus_connection_new_for_address_sync(
        services.Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(panel);

    // Each round: a new agent, one click that ends it, and its answer (the
    // answer lost in one round is enough for the fault to show).
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        exited = false;
        auto desktop = std::make_unique<DesktopControl>();
        desktop->control.ShowIcon();
        ASSERT_TRUE(TurnUntil([&] { return services.RegisteredItems() == static_cast<size_t>(round) + 1; }));
        const std::string item = services.ItemServices()[static_cast<size_t>(round)];
        const int remove = services.ReadMenu(item, "/MenuBar").Id("Remove Notification");
        ASSERT_NE(remove, -1);

        struct Answer {
            bool done = false;
            bool answered = false;
            std::string error;
        } answer;
        g_dbus_connection_call(
            panel, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", remove, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            60000, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                GError* failure = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure);
                a->answered = reply != nullptr;
                if (reply)
                    g_variant_unref(reply);
                if (failure)
                    a->error = failure->message;
                g_clear_error(&failure);
                a->done = true;
            },
            &answer);
        ASSERT_TRUE(TurnUntil([&] { return exited; }));
        desktop.reset();
        ASSERT_TRUE(TurnUntil([&] { return answer.done; }));
        EXPECT_TRUE(answer.answered) << answer.error;
    }
    g_dbus_connection_close_sync(panel, nullptr, nullptr);
    g_object_unref(panel);
    Packhall::SetExitApplicationHandler(nullptr);
}
