#pragma once

#include "Jovix/JXDynamicLibrary.h"

// A shared object opened with dlopen. Symbols stay local to the library so
// that two libraries exporting the same names do not interfere.
class LJXDynamicLibrary : public IJXDynamicLibrary {
public:
    explicit LJXDynamicLibrary(void* handle);
    ~LJXDynamicLibrary() override;
    LJXDynamicLibrary(const LJXDynamicLibrary&) = delete;
    LJXDynamicLibrary& operator=(const LJXDynamicLibrary&) = delete;

    void* GetAddress(const char* name) const override;

private:
    void* m_hLibrary;
};
