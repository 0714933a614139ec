/*
 * Maps a manager type number to its shared collection: the catalogue of every product type, the
 * installed items, or null for any other number.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHItemManager.h"

#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"

Packhall::IPHItemsManager* KVPHItemManager::getItemsManager(int type)
{
    switch (type) {
    case TypeAvailable:
        return Packhall::IPHAvailableManager::GetInstance(Packhall::ProductTypeAll);
    case TypeInstalled:
        return Packhall::IInstalledManager::GetInstance();
    default:
        return nullptr;
    }
}
