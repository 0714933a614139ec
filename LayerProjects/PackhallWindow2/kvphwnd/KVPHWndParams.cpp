/*
 * Keeps the program arguments in a singleton that is allocated on first use and never freed; init
 * only appends, so a second call duplicates every argument.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndParams.h"

KVPHWndParams* KVPHWndParams::getInstance()
{
    static KVPHWndParams* instance = new KVPHWndParams();
    return instance;
}

void KVPHWndParams::init(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        bool ascii = true;
        for (const char* c = argv[i]; *c; ++c)
            ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
        // An empty entry keeps each later argument at its argv position.
        m_args.push_back(ascii ? CJXString::FromUSASCIIString(argv[i]) : CJXString());
    }
}
