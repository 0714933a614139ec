#pragma once
// The two collections the page content reads: the catalogue of all item
// types and the installed items.

#include "Model/PHItemsManager.h"

class KVPHItemManager {
public:
    enum ETypeManager { TypeAvailable = 0, TypeInstalled = 1 };

    // The catalogue (all item types) or the installed collection, created on
    // first use; null for any other value.
    static Packhall::IPHItemsManager* getItemsManager(int type);
};
