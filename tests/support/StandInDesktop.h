#pragma once
// Stand-ins for the desktop's session services, for tests and benchmarks of
// the menu-bar agent: a private session bus (a real dbus-daemon) with a
// notification service and a status-notifier watcher on it, answering on a
// thread of their own.

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

typedef struct _GMainLoop GMainLoop;

namespace PackhallTest {

class StandInDesktopServices {
public:
    // Starts the bus with its socket in `folder`; with `statusItemHost` the
    // watcher of status items is there too.
    explicit StandInDesktopServices(const boost::filesystem::path& folder, bool statusItemHost = true);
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
    // Status items registered with the watcher.
    size_t RegisteredItems();

    // The service's side of a call (used by the D-Bus method table).
    void Call(void* bus, const std::string& method, void* parameters, void* invocation);

private:
    void Serve();

    std::string m_address;
    bool m_statusItemHost;
    pid_t m_daemon = -1;
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_owned = false;
    std::vector<unsigned> m_shown;
    std::vector<unsigned> m_closed;
    size_t m_items = 0;
};

} // namespace PackhallTest
