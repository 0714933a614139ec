#include "Tools/PlatformSpecificFunctions/Linux/LGtkAtRunTime.h"

#include "Jovix/JXLog.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace Packhall {

namespace {

bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

} // namespace

void* GtkLibrary()
{
    // Its symbols stay out of the global scope: callers take them by name.
    static void* const library = [] {
        void* loaded = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!loaded) {
            const char* error = ::dlerror();
            JXLog(EJXLogLevel::Warning, "GTK cannot be loaded: %s", error ? error : "");
        }
        return loaded;
    }();
    return library;
}

bool GtkCanDraw()
{
    static std::once_flag once;
    static bool usable = false;
    // GTK belongs to the main thread.
    if (::getpid() != static_cast<pid_t>(::syscall(SYS_gettid)))
        return false;
    std::call_once(once, [] {
        if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY"))
            return;
        decltype(&gtk_init_check) initCheck = nullptr;
        usable = GtkFunction(initCheck, "gtk_init_check") && initCheck(nullptr, nullptr);
    });
    return usable;
}

} // namespace Packhall
