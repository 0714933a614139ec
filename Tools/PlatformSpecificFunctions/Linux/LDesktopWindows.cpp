// The desktop's windows over Xlib. Like GTK for the alerts, Xlib and XRandR
// are loaded when first needed (dlopen): their headers give the types,
// nothing links them, so programs that never ask start without them.
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopWindows.h"

#include "Tools/PlatformSpecificFunctions/Linux/LLibraryAtRunTime.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Packhall::Linux {

namespace {

struct XFunctions {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    // Null without XRandR: the whole screen is then the main screen.
    decltype(&XRRGetMonitors) getMonitors = nullptr;
    decltype(&XRRFreeMonitors) freeMonitors = nullptr;
};

// Loads the libraries once; null when Xlib or one of its functions is
// missing. They stay loaded.
const XFunctions* X()
{
    static const XFunctions* loaded = []() -> const XFunctions* {
        const IJXDynamicLibrary* xlib = LoadLibraryAtRunTime("libX11.so.6", "no Xlib for the desktop's windows");
        if (!xlib)
            return nullptr;
        static XFunctions f;
        bool complete = LibraryFunction(xlib, f.openDisplay, "XOpenDisplay")
            && LibraryFunction(xlib, f.closeDisplay, "XCloseDisplay")
            && LibraryFunction(xlib, f.internAtom, "XInternAtom")
            && LibraryFunction(xlib, f.getWindowProperty, "XGetWindowProperty")
            && LibraryFunction(xlib, f.free, "XFree") && LibraryFunction(xlib, f.sendEvent, "XSendEvent")
            && LibraryFunction(xlib, f.sync, "XSync") && LibraryFunction(xlib, f.setErrorHandler, "XSetErrorHandler");
        // XRandR may well be missing: then the whole screen is the main one.
        if (const IJXDynamicLibrary* xrandr = LoadLibraryAtRunTime("libXrandr.so.2", nullptr)) {
            if (!LibraryFunction(xrandr, f.getMonitors, "XRRGetMonitors")
                || !LibraryFunction(xrandr, f.freeMonitors, "XRRFreeMonitors"))
                f.getMonitors = nullptr;
        }
        return complete ? &f : nullptr;
    }();
    return loaded;
}

int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// A connection to the display named by DISPLAY. A window may go away while
// it is looked at: X errors are ignored while the connection is open (the
// default handler would end the program).
class XConnection {
public:
    XConnection()
    {
        const char* name = std::getenv("DISPLAY");
        m_x = X();
        if (!name || !*name || !m_x)
            return;
        m_display = m_x->openDisplay(name);
        if (m_display)
            m_previousHandler = m_x->setErrorHandler(IgnoreError);
    }
    ~XConnection()
    {
        if (!m_display)
            return;
        m_x->sync(m_display, False);
        m_x->setErrorHandler(m_previousHandler);
        m_x->closeDisplay(m_display);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    explicit operator bool() const { return m_display != nullptr; }
    const XFunctions& x() const { return *m_x; }
    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return m_x->internAtom(m_display, name, False); }

    // A property of 32-bit items (cardinals, windows); empty when the window
    // has none of that type.
    std::vector<unsigned long> Items(Window window, const char* property, Atom type) const
    {
        std::vector<unsigned long> items;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (m_x->getWindowProperty(m_display, window, atom(property), 0, 4096, False, type, &actualType, &format,
                                   &count, &after, &data) == Success && data) {
            // Xlib hands 32-bit items over as longs.
            if (actualType == type && format == 32) {
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                items.assign(values, values + count);
            }
            m_x->free(data);
        }
        return items;
    }

    // The class part of the window's WM_CLASS ("instance\0class\0").
    std::string WindowClass(Window window) const
    {
        std::string windowClass;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (m_x->getWindowProperty(m_display, window, XA_WM_CLASS, 0, 1024, False, XA_STRING, &actualType, &format,
                                   &count, &after, &data) == Success && data) {
            const std::string text(reinterpret_cast<const char*>(data), count);
            const size_t end = text.find('\0');
            if (format == 8 && end != std::string::npos)
                windowClass = text.substr(end + 1, text.find('\0', end + 1) - end - 1);
            m_x->free(data);
        }
        return windowClass;
    }

private:
    const XFunctions* m_x = nullptr;
    Display* m_display = nullptr;
    XErrorHandler m_previousHandler = nullptr;
};

// The part of a inside b; empty (zero size) when they do not meet.
SScreenArea Intersection(const SScreenArea& a, const SScreenArea& b)
{
    const int left = std::max(a.left, b.left);
    const int top = std::max(a.top, b.top);
    const int right = std::min(a.left + a.width, b.left + b.width);
    const int bottom = std::min(a.top + a.height, b.top + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

} // namespace

std::optional<SScreenArea> GetMainScreenWorkArea()
{
    XConnection connection;
    if (!connection)
        return std::nullopt;
    Display* display = connection.display();
    const int screen = DefaultScreen(display);
    SScreenArea main{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    if (const XFunctions& x = connection.x(); x.getMonitors) {
        int count = 0;
        if (XRRMonitorInfo* monitors = x.getMonitors(display, connection.root(), True, &count)) {
            const XRRMonitorInfo* chosen = count > 0 ? &monitors[0] : nullptr;
            for (int i = 0; i < count; ++i)
                if (monitors[i].primary)
                    chosen = &monitors[i];
            if (chosen && chosen->width > 0 && chosen->height > 0)
                main = {chosen->x, chosen->y, chosen->width, chosen->height};
            x.freeMonitors(monitors);
        }
    }
    // One work area per desktop, four cardinals each; the current desktop's.
    const std::vector<unsigned long> areas = connection.Items(connection.root(), "_NET_WORKAREA", XA_CARDINAL);
    const std::vector<unsigned long> current = connection.Items(connection.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    size_t desktop = current.empty() ? 0 : current.front();
    if (areas.size() < 4 * (desktop + 1))
        desktop = 0;
    if (areas.size() < 4)
        return main;
    const auto at = [&](size_t i) { return static_cast<int>(static_cast<long>(areas[4 * desktop + i])); };
    const SScreenArea visible = Intersection(main, {at(0), at(1), at(2), at(3)});
    return visible.width > 0 ? visible : main;
}

bool ActivateWindowsOfClass(const std::string& windowClass)
{
    XConnection connection;
    if (!connection || windowClass.empty())
        return false;
    const Atom activate = connection.atom("_NET_ACTIVE_WINDOW");
    bool found = false;
    for (unsigned long window : connection.Items(connection.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (connection.WindowClass(window) != windowClass)
            continue;
        found = true;
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activate;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // asked for by the user, as from a pager
        event.xclient.data.l[1] = CurrentTime;
        connection.x().sendEvent(connection.display(), connection.root(), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    return found;
}

} // namespace Packhall::Linux
