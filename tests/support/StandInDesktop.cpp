#include "support/StandInDesktop.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp so each server inherits the process environment as it stands after any
// setenv calls, such as the ones TempRoot makes.
extern char** environ;

namespace fs = boost::filesystem;

namespace PackhallTest {

namespace {

// Serve takes interfaces[0] as the notification service and interfaces[1] as the watcher, so the
// two interfaces must keep this order.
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

// The object path, interface and sender are dropped, so both registered objects share one
// dispatcher that tells methods apart by name alone; `data` is the StandInDesktopServices that
// Serve registered.
void OnCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<StandInDesktopServices*>(data)->Call(bus, method, parameters, invocation);
}

// Only the watcher declares properties, so any name other than the two fixed ones is answered as
// RegisteredStatusNotifierItems.
GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                     gpointer data)
{
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion")
        return g_variant_new_int32(0);
    std::vector<const gchar*> items;
    // `services` lives until the return, which keeps the c_str pointers valid while
    // g_variant_new_strv copies them; the explicit length means no terminating null is needed.
    const std::vector<std::string> services = static_cast<StandInDesktopServices*>(data)->ItemServices();
    for (const std::string& service : services)
        items.push_back(service.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
}

// Only the signal's member name is kept; its sender, path and arguments are dropped.
void OnItemSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                  gpointer data)
{
    static_cast<StandInDesktopServices*>(data)->OnSignal(name);
}

// Takes (RequestName) or gives up (ReleaseName) a name on the bus.
bool Own(GDBusConnection* bus, const char* name, bool own = true)
{
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        own ? "RequestName" : "ReleaseName", own ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 when the call fails and no reply comes, so a refused or failed request answers
    // false.
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    return answer == 1; // primary owner; released
}

const char kWatcher[] = "org.kde.StatusNotifierWatcher";
const char kNotifications[] = "org.freedesktop.Notifications";

// Starts a server program (looked up on PATH) with its output going nowhere
// and `notInherited`, when given, closed in it. Answers its process id, or 0
// when it did not start.
pid_t StartServer(std::vector<std::string> args, int notInherited = -1)
{
    // The pointers refer into `args`, which is taken by value, so they stay valid until
    // posix_spawnp has copied them into the child.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the pipe's read end is closed in the child; its write end is inherited under the number
    // that the caller puts in the arguments.
    if (notInherited >= 0)
        posix_spawn_file_actions_addclose(&actions, notInherited);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp answers an error number rather than -1; pid is reset so callers need only test
    // for 0.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads what a server writes to `fd` up to its first line's end, waiting at
// most `limit`; answers the line without its end, or empty when none came.
std::string ReadFirstLine(int fd, std::chrono::seconds limit)
{
    // Loops until a newline arrives, the deadline passes or the pipe ends. For example, the bytes
    // "7\n" answer "7", and "7" alone with no newline before the deadline answers empty.
    std::string text;
    pollfd in{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        char block[256];
        // A poll that times out after one second, or is interrupted, goes back to the loop
        // condition, so the deadline is rechecked at least once a second.
        if (::poll(&in, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::read(fd, block, sizeof block);
        // The callers close their own write end before reading, so end of file here means the
        // server exited without writing anything.
        if (n <= 0)
            break;
        text.append(block, static_cast<size_t>(n));
    }
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// Ends a server StartServer started and waits for its end: asked first,
// killed when it does not end in time.
void EndServer(pid_t pid)
{
    // A pid of 0 from a server that never started needs no ending.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    pid_t waited = 0;
    // `waited` keeps the result of the last poll; it stays 0 only when the child was still running
    // when WaitUntil gave up, and -1 from waitpid also counts as ended.
    WaitUntil([&] { return (waited = ::waitpid(pid, nullptr, WNOHANG)) != 0; });
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace

VirtualDisplay::VirtualDisplay()
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    // Xvfb gets the write end's number for -displayfd, and the read end is closed in the child.
    m_pid = StartServer(
        {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, ready[0]);
    ::close(ready[1]);
    // The parent's write end was closed just before, so ReadFirstLine sees end of file instead of
    // waiting out its time limit when Xvfb exits without writing.
    if (m_pid == 0) {
        ::close(ready[0]);
        return;
    }
    // The server writes its display number once it takes connections.
    const std::string number = ReadFirstLine(ready[0], std::chrono::seconds(30));
    ::close(ready[0]);
    // On time-out or early exit the name stays empty, which is how Name reports failure; m_pid
    // stays set so that the destructor still ends the server.
    if (!number.empty())
        m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    // Does nothing when the server never started, because m_pid is then 0.
    EndServer(m_pid);
}

StandInDesktopServices::StandInDesktopServices(const fs::path& folder, bool statusItemHost, bool anyUser)
    : m_statusItemHost(statusItemHost)
{
    // The socket lives in the caller's folder, so it is removed along with that folder.
    const std::string socket = (folder / "bus").string();
    m_address = "unix:path=" + socket;
    // A bus that starts no service on demand: only the stand-ins answer on
    // it, and nothing a program under test asks for (the accessibility bus,
    // a keyring) outlives the test. For any user, clients connect without
    // naming their user: the bus would refuse a user id that has no account
    // on the machine, as the tests' other users have none.
    const std::string auth = anyUser ? "<auth>ANONYMOUS</auth><allow_anonymous/>" : "<auth>EXTERNAL</auth>";
    const fs::path config = folder / "bus.conf";
    WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                      "<busconfig><type>session</type><listen>" +
                          m_address +
                          "</listen>" + auth + "<policy context=\"default\">"
                          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          "<allow own=\"*\"/></policy></busconfig>");
    // The daemon writes its address once it takes connections (its socket
    // file is there a moment before: a connection then is refused).
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    // The daemon gets the write end's number for --print-address and the read end is closed in it;
    // it writes its address followed by a newline.
    m_daemon = StartServer({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string(),
                            "--print-address=" + std::to_string(ready[1])},
                           ready[0]);
    ::close(ready[1]);
    // ReadFirstLine is not reached when the daemon never started, so a failed start takes no time.
    const bool listening = m_daemon != 0 && !ReadFirstLine(ready[0], std::chrono::seconds(60)).empty();
    ::close(ready[0]);
    EXPECT_NE(0, m_daemon) << "dbus-daemon did not start";
    EXPECT_TRUE(listening) << "no bus at " << socket;
    // Without a listening bus no thread starts, so Ready stays false, m_bus stays null, and the
    // destructor only ends the daemon.
    if (!listening)
        return;
    // The thread starts only after the daemon listens, because Serve connects straight away.
    m_thread = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns once Serve has published its state, or after 60 s with Ready still false.
    m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_ready; });
}

StandInDesktopServices::~StandInDesktopServices()
{
    {
        // m_loop is published under the mutex, so it is read under it too; quitting the loop lets
        // Serve close its connection and clean up.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loop)
            g_main_loop_quit(m_loop);
    }
    if (m_thread.joinable())
        m_thread.join();
    // The daemon is ended only after the thread has closed its connection to it.
    EndServer(m_daemon);
}

bool StandInDesktopServices::Ready()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True only when both objects are registered and the notification name is taken, and, with
    // statusItemHost, the watcher name as well.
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

std::vector<std::string> StandInDesktopServices::Notices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

std::vector<std::vector<std::string>> StandInDesktopServices::NoticeActions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_actions;
}

bool StandInDesktopServices::SetNotificationServiceRunning(bool running)
{
    // The objects stay registered whichever way this goes; only the name comes and goes, which
    // lets clients see the service vanish and come back. Answers false before Serve has published
    // a connection.
    return m_bus && Own(m_bus, kNotifications, running);
}

size_t StandInDesktopServices::RegisteredItems()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each registration counts, so one item registered twice counts as 2.
    return m_items.size();
}

std::vector<std::string> StandInDesktopServices::ItemServices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items;
}

std::vector<std::string> StandInDesktopServices::ItemSignals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_itemSignals;
}

void StandInDesktopServices::OnSignal(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_itemSignals.push_back(name);
}

bool StandInDesktopServices::SetWatcherRunning(bool running)
{
    return m_bus && Own(m_bus, kWatcher, running);
}

GVariant* StandInDesktopServices::CallItem(const std::string& service, const std::string& path,
                                           const std::string& interface, const std::string& method,
                                           GVariant* parameters, std::string* error)
{
    // Lives on this stack frame; the loop below runs until the callback sets `done`, so the frame
    // outlives the callback.
    struct Answer {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    } answer;
    // A registration may name anything: only a bus name and an object path
    // are called.
    if (!m_bus || !g_dbus_is_name(service.c_str()) || !g_variant_is_object_path(path.c_str())) {
        // Sinking and then unreffing consumes a floating argument, just as the call would have, so
        // the caller's GVariant is never leaked.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        if (error)
            *error = m_bus ? "not a bus name and object path: " + service + " " + path : "no bus";
        return nullptr;
    }
    // g_dbus_connection_call delivers its callback in the thread-default context current when it
    // is called, which is the context this loop turns.
    GMainContext* context = g_main_context_ref_thread_default();
    // A null reply type accepts any reply; 60000 ms is the time-out that bounds the wait.
    g_dbus_connection_call(
        m_bus, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            GError* failure = nullptr;
            a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure);
            if (failure)
                a->error = failure->message;
            g_clear_error(&failure);
            a->done = true;
        },
        &answer);
    while (!answer.done)
        g_main_context_iteration(context, TRUE);
    g_main_context_unref(context);
    if (error)
        *error = answer.error;
    return answer.reply;
}

void StandInDesktopServices::Serve()
{
    // The context is pushed before connecting so that the connection's method calls and signals
    // are dispatched on this thread's loop, away from the test's thread.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServicesXml, nullptr);
    // The table has no property setter, so every watcher property is read-only.
    static const GDBusInterfaceVTable vtable = {&OnCall, &OnProperty, nullptr, {}};
    // The watcher's object is always there; it answers once its name is
    // taken.
    bool owned = bus && info &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr) &&
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[1], &vtable, this, nullptr,
                                          nullptr) &&
        Own(bus, kNotifications);
    if (owned && m_statusItemHost)
        owned = Own(bus, kWatcher);
    // Subscribes to every signal on the two interfaces, from any sender and any path.
    if (owned)
        for (const char* interface : {"org.kde.StatusNotifierItem", "com.canonical.dbusmenu"})
            g_dbus_connection_signal_subscribe(bus, nullptr, interface, nullptr, nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &OnItemSignal, this, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The loop is created even when nothing is owned, so the destructor's quit and the unref
        // below always have a loop to act on.
        m_loop = g_main_loop_new(context, FALSE);
        m_bus = bus;
        m_ready = true;
        m_owned = owned;
    }
    // The notification comes after the lock is released, so the woken constructor can take the
    // mutex at once.
    m_changed.notify_all();
    // Without the names the thread cleans up right away and Ready stays false.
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
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Following the introspected signature, children 3 and 4 are the summary and body strings
        // and child 5 is the action list; "&s" borrows the strings from `parameters` without
        // copying them.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        // The actions: key and label, one after the other.
        std::vector<std::string> actions;
        GVariant* list = g_variant_get_child_value(parameters, 5);
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            const gchar* word = nullptr;
            g_variant_get_child(list, i, "&s", &word);
            actions.emplace_back(word);
        }
        g_variant_unref(list);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids count from 1 in the order Notify calls arrive, and the replace argument is ignored:
        // the third call answers 3 even when it names an earlier id.
        const unsigned id = static_cast<unsigned>(m_shown.size()) + 1;
        m_shown.push_back(id);
        m_notices.push_back(std::string(summary) + "|" + body);
        m_actions.push_back(std::move(actions));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (method == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed.push_back(id);
        }
        // The signal has no destination, so it goes to every listener, and it is sent before the
        // method's reply.
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // Every other method, RegisterStatusNotifierHost among them, gets an empty reply; only
        // item registrations are recorded, and repeated registrations are kept as they come.
        if (method == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(service);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

int SPanelMenu::Id(const std::string& row) const
{
    // rows and ids are filled together in ReadMenu, so index i matches in both. With rows {"Open",
    // "(off) Quit"} and ids {3, 5}, Id("(off) Quit") answers 5, while Id("Quit") answers -1.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == row)
            return ids[i];
    return -1;
}

SPanelMenu StandInDesktopServices::ReadMenu(const std::string& service, const std::string& menuPath)
{
    SPanelMenu menu;
    std::string error;
    GVariant* reply = CallItem(service, menuPath, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    // A failed call fails the test but still returns an empty menu, whose Id answers -1 for every
    // row.
    EXPECT_TRUE(reply) << error;
    if (!reply)
        return menu;
    GVariant* children = nullptr;
    // Only the root's children are walked, so the menu holds its top level only and no submenu
    // rows.
    g_variant_get(reply, "(u(i@a{sv}@av))", nullptr, nullptr, nullptr, &children);
    GVariantIter rows;
    g_variant_iter_init(&rows, children);
    GVariant* row = nullptr;
    // Each child comes wrapped in a variant, and `row` is a new reference that is unreffed at the
    // end of each pass.
    while (g_variant_iter_next(&rows, "v", &row)) {
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get(row, "(i@a{sv}@av)", &id, &properties, nullptr);
        const gchar* type = "standard";
        const gchar* label = "";
        gboolean enabled = TRUE;
        // A missing key keeps its default, so a row with no properties reads as an enabled
        // standard row with an empty label, "". A separator becomes "----" whatever its label.
        g_variant_lookup(properties, "type", "&s", &type);
        g_variant_lookup(properties, "label", "&s", &label);
        g_variant_lookup(properties, "enabled", "b", &enabled);
        menu.rows.push_back(g_strcmp0(type, "separator") == 0 ? "----"
                                                              : (enabled ? "" : "(off) ") + std::string(label));
        menu.ids.push_back(id);
        g_variant_unref(properties);
        g_variant_unref(row);
    }
    g_variant_unref(children);
    g_variant_unref(reply);
    return menu;
}

bool StandInDesktopServices::SendMenuEvent(const std::string& service, const std::string& menuPath, int id,
                                           const std::string& event)
{
    // The error text is discarded; the answer only says whether any reply came back.
    GVariant* reply = CallItem(service, menuPath, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, event.c_str(), g_variant_new_int32(0), 0u));
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

} // namespace PackhallTest
