#pragma once
// The install bridge between the page and the agents. The window
// application's reference to its main browser lives here: the browser client
// sets `mainBrowser` when the main browser comes into being and clears it when
// it closes; code that runs page script outside a page request takes the
// browser from here and does nothing while it is 0.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <atomic>

class KVPHInstallManager {
public:
    static KVPHInstallManager* getInstance();

    // Written on the main thread, read from any thread.
    std::atomic<KVPHBrowserId> mainBrowser{0};
};
