#pragma once
// GTK 3 loaded at run time, for the few places that draw with it (alert
// dialogs, the menu-bar agent's tray icon where no status-item host runs).
// Nothing links the library: a program that never draws starts without its
// hundred libraries, and one that draws loads it the first time it does.
//
// Callers use GTK's header for the types and take each function they need
// with GtkFunction. GTK's checked cast macros call into the library by name,
// so casts between widget types are plain ones.

#include "Tools/PlatformSpecificFunctions/Linux/LLibraryAtRunTime.h"

namespace Packhall {

// The library (libgtk-3.so.0), loaded on the first call and kept; null when
// it cannot be loaded (said once in the log).
const IJXDynamicLibrary* GtkLibrary();

// Sets `function` to the library's function of that name; false (and null)
// when the library or the function is missing.
template <class Function>
bool GtkFunction(Function& function, const char* name)
{
    return LibraryFunction(GtkLibrary(), function, name);
}

// Whether GTK can draw in this process: called on the main thread, a display
// is named (DISPLAY or WAYLAND_DISPLAY), the library loads and opens it. GTK
// is initialised on the first call that finds a display; the answer is kept.
bool GtkCanDraw();

} // namespace Packhall
