/*
 * Runs script in the main browser's page through the global engine, reading the browser id
 * atomically; an id of zero or a missing engine drops the script.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

bool RunPageScript(const std::string& script)
{
    const KVPHBrowserId browser = KVPHInstallManager::getInstance()->mainBrowser.load();
    IKVPHEngine* engine = KVPHGetEngine();
    if (browser == 0 || engine == nullptr)
        return false;
    return engine->ExecuteScript(browser, script);
}
