#pragma once

// A watched queue folder (Selected, Downloaded, ...) as an item collection
// that announces every reload of its folder.

#include "Jovix/JXBroadcaster.h"
#include "Jovix/JXNotification.h"
#include "Model/PHItemsManager.h"

#include <optional>
#include <sys/types.h>

#include <boost/filesystem/path.hpp>

namespace Packhall {

class ISolutionsDirectoryManager : public CJXBroadcaster, public IPHItemsManager {
public:
    // Sent after every reload of a queue folder, also when nothing changed.
    class CDidLoadFromDisk : public CJXNotification {
        JXRTTI_DECLARE_CLASS(CDidLoadFromDisk)
    public:
        explicit CDidLoadFromDisk(const boost::filesystem::path& reloaded) : folder(reloaded) {}
        boost::filesystem::path folder;
    };

    unsigned long GetProductsCount() const override = 0;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override = 0;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override = 0;
    // Reads the folder again from scratch.
    virtual bool TryLoadFromDisk() = 0;
    // The descriptor file the record of the identifier was read from, with
    // its owner when it was read; none when there is none.
    struct SourceFile_t {
        boost::filesystem::path path;
        uid_t owner;
    };
    virtual std::optional<SourceFile_t> GetSourceFile(const CJXString& identifier) const = 0;

    // A collection over an existing folder, watched and loaded; null when the
    // folder is missing or not a folder. The caller owns it.
    static ISolutionsDirectoryManager* Create(const boost::filesystem::path& folder, const CJXString& listNodeName,
                                              const CJXString& itemNodeName);
};

class CSolutionsDirectoryManager : public ISolutionsDirectoryManager, public CPHItemsManager {
public:
    CSolutionsDirectoryManager(const boost::filesystem::path& folder, const CJXString& listNodeName,
                               const CJXString& itemNodeName);
    ~CSolutionsDirectoryManager() override;

    unsigned long GetProductsCount() const override;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override;
    std::optional<SourceFile_t> GetSourceFile(const CJXString& identifier) const override;
    ProductList_t GetProductsInOrder() const override;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override;
    GroupedProducts_t GetGroupedAndSortedProducts() const override;
    const ISolutionInfo* GetFirstProduct() const override;
    const ISolutionInfo* GetNextProduct() const override;
    std::recursive_mutex& Io_mutex() const override;
    bool TryLoadFromDisk() override;
    using CPHItemsManager::TryLoadFromDisk;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

private:
    std::unique_ptr<IJXDirectoryWatcher> folderWatcher;
};

} // namespace Packhall
