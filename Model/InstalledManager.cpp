/*
 * Implements the process-wide collection of the current user's installed items, built on its first
 * GetInstance call and loaded at once. Most members only forward to CPHItemsManager. A folder
 * change is applied under ioMutex and then announced under deliveryMutex with a CDidLoadFromDisk
 * notice that names the folder read, while TryLoadFromDisk reloads without announcing.
 */
#include "Model/InstalledManager.h"

#include "Model/PathManager.h"

namespace Packhall {

IInstalledManager* IInstalledManager::GetInstance()
{
    // A function-local static is created once, on the first call, and C++11 makes that creation
    // thread-safe. The folder is loaded in the constructor, before any caller receives the
    // pointer.
    static CInstalledManager instance(PathManager::ProvideCurrUserInstalledDirectory());
    return &instance;
}

CInstalledManager::CInstalledManager(const boost::filesystem::path& folder)
    : CPHItemsManager(ProductTypeAll, folder)
{
    TryLoadFromDisk();
}

unsigned long CInstalledManager::GetProductsCount() const
{
    return CPHItemsManager::GetProductsCount();
}

const ISolutionInfo* CInstalledManager::GetProductByIdx(unsigned long index) const
{
    return CPHItemsManager::GetProductByIdx(index);
}

IPHItemsManager::ProductList_t CInstalledManager::GetProductsInOrder() const
{
    return CPHItemsManager::GetProductsInOrder();
}

const ISolutionInfo* CInstalledManager::GetProductByIdentifier(const CJXString& identifier) const
{
    return CPHItemsManager::GetProductByIdentifier(identifier);
}

bool CInstalledManager::TryLoadFromDisk()
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    // Clearing first makes this a load from scratch, so records of descriptors that are gone from
    // the folder do not survive. Both steps run under one hold of ioMutex, so no reader sees the
    // emptied collection between them.
    clearAll();
    return tryLoadFromDisk();
}

IPHItemsManager::GroupedProducts_t CInstalledManager::GetGroupedAndSortedProducts() const
{
    return CPHItemsManager::GetGroupedAndSortedProducts();
}

std::recursive_mutex& CInstalledManager::Io_mutex() const
{
    return CPHItemsManager::Io_mutex();
}

const ISolutionInfo* CInstalledManager::GetFirstProduct() const
{
    return CPHItemsManager::GetFirstProduct();
}

const ISolutionInfo* CInstalledManager::GetNextProduct() const
{
    return CPHItemsManager::GetNextProduct();
}

void CInstalledManager::OnDirectoryChange(const IJXDirectoryWatcher* changed)
{
    // Taken before the lock: the folder of the watcher that fired or, when none is given, the
    // collection's own folder. This is the path the notice reports.
    const boost::filesystem::path reloaded = changed ? StringToPath(changed->GetWatchedDirectoryPath()) : folder;
    {
        std::lock_guard<std::recursive_mutex> lock(ioMutex);
        onDirectoryChange(changed);
    }
    // Told after the lock is released (see CSolutionsDirectoryManager).
    ISolutionsDirectoryManager::CDidLoadFromDisk notice(reloaded);
    // deliveryMutex keeps deliveries from different threads apart. It is separate from ioMutex, so
    // listeners may query this collection while being told.
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    NotifyAll(&notice);
}

} // namespace Packhall
