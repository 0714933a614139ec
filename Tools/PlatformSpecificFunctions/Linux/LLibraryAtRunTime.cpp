#include "Tools/PlatformSpecificFunctions/Linux/LLibraryAtRunTime.h"

#include "Jovix/JXLog.h"

namespace Packhall {

void* LoadLibraryAtRunTime(const char* file, const char* failure)
{
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library && failure) {
        const char* error = ::dlerror();
        JXLog(EJXLogLevel::Warning, "%s: %s", failure, error ? error : "");
    }
    return library;
}

} // namespace Packhall
