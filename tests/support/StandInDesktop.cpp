#include "support/StandInDesktop.h"

#include "support/ChildProgram.h"

#include <boost/filesystem/operations.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = boost::filesystem;

namespace PackhallTest {

namespace {

const char kServicesXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface>"
    "<interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

void OnCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<StandInDesktopServices*>(data)->Call(bus, method, parameters, invocation);
}

GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer)
{
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion")
        return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

bool Own(GDBusConnection* bus, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

} // namespace

StandInDesktopServices::StandInDesktopServices(const fs::path& folder, bool statusItemHost)
    : m_statusItemHost(statusItemHost)
{
    const std::string socket = (folder / "bus").string();
    m_address = "unix:path=" + socket;
    std::vector<std::string> args{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m_address};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&m_daemon, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, spawned);
    if (spawned != 0) {
        m_daemon = -1;
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(socket); })) << "no bus at " << socket;
    m_thread = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_ready; });
}

StandInDesktopServices::~StandInDesktopServices()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop)
            g_main_loop_quit(m_loop);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        ::waitpid(m_daemon, nullptr, 0);
    }
}

bool StandInDesktopServices::Ready()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owned;
}

std::vector<unsigned> StandInDesktopServices::Shown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

std::vector<unsigned> StandInDesktopServices::Closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

size_t StandInDesktopServices::RegisteredItems()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

void StandInDesktopServices::Serve()
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&OnCall, &OnProperty, nullptr, {}};
    bool owned = bus && info &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr) &&
        Own(bus, "org.freedesktop.Notifications");
    if (owned && m_statusItemHost)
        owned = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[1], &vtable, this,
                                                  nullptr, nullptr) &&
            Own(bus, "org.kde.StatusNotifierWatcher");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = g_main_loop_new(context, FALSE);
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
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void StandInDesktopServices::Call(void* connection, const std::string& method, void* parametersPointer,
                                  void* invocationPointer)
{
    auto* bus = static_cast<GDBusConnection*>(connection);
    auto* parameters = static_cast<GVariant*>(parametersPointer);
    auto* invocation = static_cast<GDBusMethodInvocation*>(invocationPointer);
    if (method == "GetCapabilities") {
        const gchar* caps[] = {"body", "actions", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    } else if (method == "Notify") {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned id = static_cast<unsigned>(m_shown.size()) + 1;
        m_shown.push_back(id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (method == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed.push_back(id);
        }
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        if (method == "RegisterStatusNotifierItem") {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_items;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

} // namespace PackhallTest
