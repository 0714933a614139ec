#pragma once
// Stand-ins for a desktop session, for tests and benchmarks: a virtual X
// display (Xvfb); a private session bus (a real dbus-daemon) with a
// notification service and a status-notifier watcher on it, answering on a
// thread of their own; and the panel's side of a status item, which reads
// the item and its menu over the bus.

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace PackhallTest {

// A status item's menu as the panel reads it (GetLayout): each row's label,
// "(off) " before a disabled one, "----" for a separator; and their ids.
struct SPanelMenu {
    std::vector<std::string> rows;
    std::vector<int> ids;

    // The id of the row shown so; -1 when there is none.
    int Id(const std::string& row) const;
};

// Xvfb with one 1280x800 screen on a display number of its choosing, no
// network; ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The display's name (":N") for DISPLAY; empty when it did not start.
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

class StandInDesktopServices {
public:
    // Starts the bus with its socket in `folder`; with `statusItemHost` the
    // watcher of status items is there too. With `anyUser` any user that
    // reaches the folder may connect (a program run as another user).
    explicit StandInDesktopServices(const boost::filesystem::path& folder, bool statusItemHost = true,
                                    bool anyUser = false);
    ~StandInDesktopServices();
    StandInDesktopServices(const StandInDesktopServices&) = delete;
    StandInDesktopServices& operator=(const StandInDesktopServices&) = delete;

    // The bus address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }
    // True once the services own their names.
    bool Ready();
    // Ids of the notifications shown and closed, in order.
    std::vector<unsigned> Shown();
    std::vector<unsigned> Closed();
    // The notifications shown, as "summary|body", in order.
    std::vector<std::string> Notices();
    // The actions each of them offers, in the same order: key and label one
    // after the other ("default", "Open"); none for a notice a click only
    // dismisses.
    std::vector<std::vector<std::string>> NoticeActions();
    // Takes the notification service off the bus or puts it back (a
    // desktop whose service starts late); false when the bus refused.
    bool SetNotificationServiceRunning(bool running);
    // Status items registered with the watcher (every registration counts,
    // a second one after a restart of the watcher too).
    size_t RegisteredItems();
    // The bus names they were registered under, in order.
    std::vector<std::string> ItemServices();
    // Takes the watcher off the bus or puts it back (a panel that ends or
    // starts); false when the bus refused.
    bool SetWatcherRunning(bool running);
    // Names of the signals the status items and their menus have sent.
    std::vector<std::string> ItemSignals();

    // Calls a method of a status item or its menu as a panel does and
    // answers the reply (the caller's to unref), or null with `error` set.
    // The calling thread's main context turns while it waits (the item may
    // live on it); the bus's time-out of 60 s bounds the wait.
    GVariant* CallItem(const std::string& service, const std::string& path, const std::string& interface,
                       const std::string& method, GVariant* parameters, std::string* error = nullptr);
    // Reads a status item's menu, and sends it an event ("clicked",
    // "hovered") for one of its rows, the way CallItem does; the event
    // answers whether the item took it.
    SPanelMenu ReadMenu(const std::string& service, const std::string& menuPath);
    bool SendMenuEvent(const std::string& service, const std::string& menuPath, int id, const std::string& event);

    // The service's side of a call (used by the D-Bus method table), and a
    // signal from a status item or its menu.
    void Call(void* bus, const std::string& method, void* parameters, void* invocation);
    void OnSignal(const std::string& name);

private:
    void Serve();

    std::string m_address;
    bool m_statusItemHost;
    pid_t m_daemon = 0;
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_owned = false;
    std::vector<unsigned> m_shown;
    std::vector<unsigned> m_closed;
    std::vector<std::string> m_notices;
    std::vector<std::vector<std::string>> m_actions;
    std::vector<std::string> m_items;
    std::vector<std::string> m_itemSignals;
};

} // namespace PackhallTest
