#pragma once

// The installed items: the descriptors in the Installed folder, with "~"
// descriptors while an installation runs. One per process.

#include "Jovix/JXBroadcaster.h"
#include "Model/PHItemsManager.h"
#include "Model/SolutionsDirectoryManager.h"

namespace Packhall {

class IInstalledManager : public CJXBroadcaster, public IPHItemsManager {
public:
    unsigned long GetProductsCount() const override = 0;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override = 0;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override = 0;
    // Reads the folder again from scratch.
    virtual bool TryLoadFromDisk() = 0;

    // The collection of the process, made and loaded on first use. Listeners
    // receive ISolutionsDirectoryManager::CDidLoadFromDisk.
    static IInstalledManager* GetInstance();
};

class CInstalledManager : public IInstalledManager, public CPHItemsManager {
public:
    explicit CInstalledManager(const boost::filesystem::path& folder);

    unsigned long GetProductsCount() const override;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override;
    ProductList_t GetProductsInOrder() const override;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override;
    bool TryLoadFromDisk() override;
    using CPHItemsManager::TryLoadFromDisk;
    GroupedProducts_t GetGroupedAndSortedProducts() const override;
    std::recursive_mutex& Io_mutex() const override;
    const ISolutionInfo* GetFirstProduct() const override;
    const ISolutionInfo* GetNextProduct() const override;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;
};

} // namespace Packhall
