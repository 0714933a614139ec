// KVPHwnd: the window application.
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

int main(int argc, char** argv)
{
    return KVPHwndMain(argc, argv);
}
