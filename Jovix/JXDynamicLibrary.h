#pragma once

class CJXString;

// A library loaded at run time; functions are looked up by name.
class IJXDynamicLibrary {
public:
    // Address of the exported function or object of that name; null for a
    // null name or a name the library does not export.
    virtual void* GetAddress(const char* name) const = 0;
    virtual ~IJXDynamicLibrary();

    // Loads the library at path (a file path, or a bare library name that the
    // dynamic loader searches for). Returns a new object the caller owns, or
    // null when nothing loadable is found there or the path is empty.
    static IJXDynamicLibrary* Load(const CJXString& path);
};
