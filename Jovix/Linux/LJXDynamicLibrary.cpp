#include "Jovix/Linux/LJXDynamicLibrary.h"

#include "Jovix/JXString.h"

#include <dlfcn.h>

IJXDynamicLibrary::~IJXDynamicLibrary() = default;

IJXDynamicLibrary* IJXDynamicLibrary::Load(const CJXString& path)
{
    // dlopen(NULL) would hand out the running program itself.
    if (path.IsEmpty())
        return nullptr;
    const char* utf8 = path.GetUTF8Buffer();
    if (utf8 == nullptr || *utf8 == '\0')
        return nullptr;
    // glibc refuses RTLD_LOCAL on its own: one of RTLD_NOW or RTLD_LAZY is
    // required. Binding everything at once also makes a library with missing
    // dependencies fail here rather than at its first call.
    void* handle = dlopen(utf8, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    return new LJXDynamicLibrary(handle);
}

LJXDynamicLibrary::LJXDynamicLibrary(void* handle)
    : m_hLibrary(handle)
{
}

LJXDynamicLibrary::~LJXDynamicLibrary()
{
    if (m_hLibrary != nullptr)
        dlclose(m_hLibrary);
}

void* LJXDynamicLibrary::GetAddress(const char* name) const
{
    if (name == nullptr || m_hLibrary == nullptr)
        return nullptr;
    return dlsym(m_hLibrary, name);
}
