#pragma once
// The install bridge between the page and the agents. The window
// application's reference to its main browser lives here: the browser client
// sets `mainBrowser` when the main browser comes into being and clears it when
// it closes; code that runs page script outside a page request takes the
// browser from here and does nothing while it is 0.

#include "Jovix/JXString.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <atomic>
#include <set>
#include <string>

class KVPHInstallManager {
public:
    static KVPHInstallManager* getInstance();

    // Written on the main thread, read from any thread.
    std::atomic<KVPHBrowserId> mainBrowser{0};

    // Work started by the page, run on the main thread.
    void InstallItem(const CJXString& code);
    void UnInstallItem(const CJXString& code);
    void doCancelDownload(const std::string& code);

    // Queries of the page, answered on the engine's IO worker.
    int get_download_progress(const std::string& code);
    void get_downloading_products(std::set<std::string>& codes);
    void get_installing_products(std::set<std::string>& codes);
};
