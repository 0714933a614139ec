#pragma once
// The window application's program arguments as wide strings, filled once at
// start and only read afterwards. Index 0 is the program path.

#include "Jovix/JXString.h"

#include <vector>

class KVPHWndParams {
public:
    static KVPHWndParams* getInstance();

    // Appends every argument; one that is not US-ASCII text is stored empty.
    void init(int argc, const char* const* argv);
    int argc() const { return static_cast<int>(m_args.size()); }
    // A copy of argument i; std::out_of_range beyond argc().
    CJXString wargv(int i) const { return m_args.at(static_cast<size_t>(i)); }

private:
    std::vector<CJXString> m_args;
};
