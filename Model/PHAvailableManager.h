#pragma once

// The catalogue as this machine knows it: one descriptor per offered item in
// the Available folder, with the status of every item against the Installed,
// Selected and Downloaded folders. One collection per product type.

#include "Jovix/JXBroadcaster.h"
#include "Jovix/JXNotification.h"
#include "Model/PHItemsManager.h"
#include "Model/ProductTypes.h"
#include "Model/SolutionsDirectoryManager.h"

#include <memory>
#include <vector>

class IJX_XMLDocument;

namespace Packhall {

class IPHAvailableManager : public CJXBroadcaster, public IPHItemsManager {
public:
    // The collection was (re)loaded from its folder.
    class CAvailableProductsDidLoadFromDisk : public CJXNotification {
        JXRTTI_DECLARE_CLASS(CAvailableProductsDidLoadFromDisk)
    public:
        CAvailableProductsDidLoadFromDisk() = default;
    };

    // A document brought identifiers new to the collection and identifiers
    // whose version grew.
    class CAvailableProductsDidLoadFromServer : public CJXNotification {
        JXRTTI_DECLARE_CLASS(CAvailableProductsDidLoadFromServer)
    public:
        CAvailableProductsDidLoadFromServer(const std::vector<CJXString>& newIdentifiers,
                                            const std::vector<CJXString>& updatedIdentifiers)
            : newIds(newIdentifiers), updatedIds(updatedIdentifiers)
        {
        }
        std::vector<CJXString> newIds;
        std::vector<CJXString> updatedIds;
    };

    unsigned long GetProductsCount() const override = 0;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override = 0;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override = 0;
    virtual EProductStatus_t GetProductStatus(const ISolutionInfo* item) const = 0;
    virtual CJXString GetProductStatusString(const ISolutionInfo* item) const = 0;
    virtual CJXString GetProductStatusString(EProductStatus_t status) const = 0;
    virtual bool IsAvailableUpdate(const ISolutionInfo* item) const = 0;
    // True when the item's descriptor in Selected or Downloaded belongs to
    // the running user: its download and install are this user's own, not
    // another user's of the machine.
    virtual bool IsQueuedByThisUser(const ISolutionInfo* item) const = 0;
    virtual bool SelectProductToInstall(const ISolutionInfo* item) = 0;
    GroupedProducts_t GetGroupedAndSortedProducts() const override = 0;
    virtual bool TryLoadFromDisk() = 0;
    virtual bool TryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded) = 0;
    const ISolutionInfo* GetFirstProduct() const override = 0;
    const ISolutionInfo* GetNextProduct() const override = 0;
    std::recursive_mutex& Io_mutex() const override = 0;

    // The collection of that type, made on first use; null for a value
    // outside the three types.
    static IPHAvailableManager* GetInstance(EProductType_t type);
};

class CPHAvailableManager : public IPHAvailableManager, public CPHItemsManager, public CJXListener {
public:
    explicit CPHAvailableManager(EProductType_t type);
    ~CPHAvailableManager() override;

    unsigned long GetProductsCount() const override;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override;
    ProductList_t GetProductsInOrder() const override;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override;
    EProductStatus_t GetProductStatus(const ISolutionInfo* item) const override;
    CJXString GetProductStatusString(const ISolutionInfo* item) const override;
    CJXString GetProductStatusString(EProductStatus_t status) const override;
    bool IsAvailableUpdate(const ISolutionInfo* item) const override;
    bool IsQueuedByThisUser(const ISolutionInfo* item) const override;
    bool SelectProductToInstall(const ISolutionInfo* item) override;
    GroupedProducts_t GetGroupedAndSortedProducts() const override;
    bool TryLoadFromDisk() override;
    using CPHItemsManager::TryLoadFromDisk;
    bool TryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded) override;
    using CPHItemsManager::TryLoadFromPhdx;
    const ISolutionInfo* GetFirstProduct() const override;
    const ISolutionInfo* GetNextProduct() const override;
    std::recursive_mutex& Io_mutex() const override;

    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

    // Reads the Selected and Downloaded folders again now, without waiting
    // for their watches; false when either could not be read.
    bool TryLoadQueuesFromDisk();

protected:
    // Keeps which items a document loaded on its own brings new or in a
    // higher version, for the notice sent once the lock is released.
    void willReplaceRecords(const IdentifierMap_t& loaded) override;

private:
    struct PendingServerNotice {
        bool pending = false;
        std::vector<CJXString> newIds;
        std::vector<CJXString> updatedIds;
    };

    std::unique_ptr<ISolutionsDirectoryManager> selected;
    std::unique_ptr<ISolutionsDirectoryManager> downloaded;
    PendingServerNotice serverNotice;
};

} // namespace Packhall
