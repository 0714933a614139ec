#pragma once
// The desktop's windows as the window manager sees them, on an X display
// (also XWayland): the visible area of the main screen and the activation
// of a program's windows. Xlib and XRandR are loaded at run time, the first
// time they are needed; without a display (or without the libraries) there
// is nothing to report or to raise.

#include <optional>
#include <string>

namespace Packhall::Linux {

// A rectangle of the screen in pixels, left and top from the screen's
// top-left corner.
struct SScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SScreenArea&) const = default;
};

// The visible area of the main screen: the primary monitor (the first one
// when none is primary) less what the window manager keeps for panels and
// docks on the current desktop (_NET_WORKAREA). The whole monitor when the
// window manager reports no work area; none without an X display.
std::optional<SScreenArea> GetMainScreenWorkArea();

// Asks the window manager to activate (show, raise and focus) every
// top-level window of the window class, as a pager or task bar does
// (_NET_ACTIVE_WINDOW). False without an X display or when no such window
// is listed.
bool ActivateWindowsOfClass(const std::string& windowClass);

} // namespace Packhall::Linux
