#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

KVPHInstallManager* KVPHInstallManager::getInstance()
{
    static KVPHInstallManager* instance = new KVPHInstallManager();
    return instance;
}
