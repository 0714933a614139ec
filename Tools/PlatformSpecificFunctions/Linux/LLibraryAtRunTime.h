#pragma once
// Libraries loaded at run time (dlopen) by the few places that call into
// them (GTK for drawing, Xlib and XRandR for the desktop's windows): their
// headers give the types, nothing links them, so a program that never calls
// them starts without them. A loaded library stays for the life of the
// process; its symbols stay out of the global scope, and callers take each
// function they need by name.

#include "Jovix/JXDynamicLibrary.h"

namespace Packhall {

// Loads the library `file` (a name the dynamic loader searches for) and keeps
// it; null when it cannot be loaded, said in the log as "`failure`: <the
// loader's reason>" unless `failure` is null (a library that may well be
// missing).
const IJXDynamicLibrary* LoadLibraryAtRunTime(const char* file, const char* failure);

// Sets `function` to the library's function of that name; false (and null)
// when the library (null) or the function is missing.
template <class Function>
bool LibraryFunction(const IJXDynamicLibrary* library, Function& function, const char* name)
{
    function = library ? reinterpret_cast<Function>(library->GetAddress(name)) : nullptr;
    return function != nullptr;
}

} // namespace Packhall
