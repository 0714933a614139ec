/*
 * Loads GTK once and decides once whether it can draw: only on the main thread, only when DISPLAY
 * or WAYLAND_DISPLAY is non-empty, and only when gtk_init_check succeeds.
 */
#include "Tools/PlatformSpecificFunctions/Linux/LGtkAtRunTime.h"

#include "Jovix/JXRunLoop.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

namespace Packhall {

namespace {

// True only when the variable is set and not empty, so an empty DISPLAY counts as no display.
bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

const IJXDynamicLibrary* GtkLibrary()
{
    static const IJXDynamicLibrary* const library = LoadLibraryAtRunTime("libgtk-3.so.0", "GTK cannot be loaded");
    return library;
}

bool GtkCanDraw()
{
    static std::once_flag once;
    static bool usable = false;
    // GTK belongs to the main thread.
    if (!CJXRunLoop::IsMainThread())
        return false;
    // The first main-thread call settles the answer for good, even a false one when no display was
    // named then.
    std::call_once(once, [] {
        if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY"))
            return;
        decltype(&gtk_init_check) initCheck = nullptr;
        // The short-circuit calls initCheck only after the lookup has found it; null arguments
        // give GTK no command-line options.
        usable = GtkFunction(initCheck, "gtk_init_check") && initCheck(nullptr, nullptr);
    });
    return usable;
}

} // namespace Packhall
