#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

KVPHInstallManager* KVPHInstallManager::getInstance()
{
    static KVPHInstallManager instance;
    return &instance;
}
