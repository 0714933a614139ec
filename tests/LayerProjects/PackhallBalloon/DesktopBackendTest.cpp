// The desktop backend against a stand-in notification service on a private
// session bus (a real dbus-daemon): at most a few notices stay open, a new one
// closing the oldest.
#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = boost::filesystem;
using namespace PackhallTest;

const char kNotificationsXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// A private bus and a notification service on it, answering on a thread of
// its own while the test's main thread makes the calls.
class StandInNotifications {
public:
    explicit StandInNotifications(const fs::path& folder)
    {
        const std::string socket = (folder / "bus").string();
        m_address = "unix:path=" + socket;
        std::vector<std::string> args{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m_address};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(0, ::posix_spawn(&m_daemon, argv[0], nullptr, nullptr, argv.data(), environ));
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(socket); })) << "no bus at " << socket;
        m_thread = std::thread([this] { Serve(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_ready; });
    }
    ~StandInNotifications()
    {
        if (m_loop)
            g_main_loop_quit(m_loop);
        if (m_thread.joinable())
            m_thread.join();
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
            ::waitpid(m_daemon, nullptr, 0);
        }
    }
    const std::string& Address() const { return m_address; }
    bool Ready()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_owned;
    }
    std::vector<unsigned> Shown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::vector<unsigned> Closed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

private:
    void Serve()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInNotifications::OnCall, nullptr, nullptr, {}};
        bool owned = false;
        if (bus && info &&
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr)) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            owned = reply != nullptr;
            if (reply)
                g_variant_unref(reply);
        }
        m_loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ready = true;
            m_owned = owned;
        }
        m_changed.notify_all();
        if (owned)
            g_main_loop_run(m_loop);
        if (info)
            g_dbus_node_info_unref(info);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void OnCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInNotifications*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"body", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
        } else if (name == "Notify") {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            const unsigned id = static_cast<unsigned>(self->m_shown.size()) + 1;
            self->m_shown.push_back(id);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_closed.push_back(id);
            }
            g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, 3u), nullptr);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    std::string m_address;
    pid_t m_daemon = -1;
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_owned = false;
    std::vector<unsigned> m_shown;
    std::vector<unsigned> m_closed;
};

} // namespace

// Two thousand notices once took the agent to 256 MB: each stayed open on
// the desktop and alive in the agent. Now the fourth closes the first.
TEST(DesktopBackendTest, AtMostThreeNoticesStayOpenTheOldestClosing)
{
    TempDir dir;
    StandInNotifications service(dir.Path());
    ASSERT_TRUE(service.Ready());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", service.Address());
    ScopedEnv noDisplay("DISPLAY", "");
    ScopedEnv noWayland("WAYLAND_DISPLAY", "");

    std::unique_ptr<Packhall::IBalloonerBackend> backend = Packhall::CreateDesktopBalloonerBackend();
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(backend->PostNotification(CJXString(L"News"), CJXString::FromUTF8String(std::to_string(i).c_str()),
                                              CJXString()));
    EXPECT_EQ(service.Shown(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(service.Closed(), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7}));
    // Letting go of the agent's side leaves the last three to the desktop.
    backend.reset();
    EXPECT_EQ(service.Closed().size(), 7u);
}
