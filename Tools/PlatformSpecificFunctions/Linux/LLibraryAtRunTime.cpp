#include "Tools/PlatformSpecificFunctions/Linux/LLibraryAtRunTime.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXString.h"

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace Packhall {

const IJXDynamicLibrary* LoadLibraryAtRunTime(const char* file, const char* failure)
{
    // Loaded libraries are never closed: their code may still run at exit
    // (handlers they installed), so they are kept here until then.
    static std::mutex lock;
    static auto* const kept = new std::vector<const IJXDynamicLibrary*>;
    const IJXDynamicLibrary* library = IJXDynamicLibrary::Load(CJXString::FromUTF8String(file));
    if (library) {
        std::lock_guard<std::mutex> guard(lock);
        kept->push_back(library);
    } else if (failure) {
        // The loader's own reason for the failed load just made.
        const char* error = ::dlerror();
        JXLog(EJXLogLevel::Warning, "%s: %s", failure, error ? error : "");
    }
    return library;
}

} // namespace Packhall
