/*
 * Presents a watched queue folder as a CPHItemsManager collection. The constructor starts a
 * directory watcher and loads the folder at once. Each change callback reloads under the I/O lock,
 * then broadcasts CDidLoadFromDisk naming the reloaded folder, with delivery serialised by
 * deliveryMutex. The query overrides forward to CPHItemsManager, which implements them for both
 * bases.
 */
#include "Model/SolutionsDirectoryManager.h"

#include <boost/filesystem/operations.hpp>

namespace Packhall {

// Registers the notification under its qualified name, so listeners can identify it by runtime
// type.
JXRTTI_IMPLEMENT_CLASS_NAMED(ISolutionsDirectoryManager::CDidLoadFromDisk,
                             "ISolutionsDirectoryManager::CDidLoadFromDisk", CJXNotification)

ISolutionsDirectoryManager* ISolutionsDirectoryManager::Create(const boost::filesystem::path& folder,
                                                               const CJXString& listNodeName,
                                                               const CJXString& itemNodeName)
{
    boost::system::error_code ec;
    // The error-code overload makes a folder that cannot be examined count as missing instead of
    // throwing, so Create returns null.
    if (folder.empty() || !boost::filesystem::is_directory(folder, ec))
        return nullptr;
    return new CSolutionsDirectoryManager(folder, listNodeName, itemNodeName);
}

CSolutionsDirectoryManager::CSolutionsDirectoryManager(const boost::filesystem::path& watchedFolder,
                                                       const CJXString& listNodeName,
                                                       const CJXString& itemNodeName)
    : CPHItemsManager(ProductTypeAll, listNodeName, itemNodeName)
{
    folder = watchedFolder;
    // The watcher reports to this object; it exists before the first load, so a change made during
    // that load is still seen.
    folderWatcher.reset(IJXDirectoryWatcher::Create(watchedFolder, this, 1000));
    TryLoadFromDisk();
}

CSolutionsDirectoryManager::~CSolutionsDirectoryManager()
{
    // Released in the body, so change callbacks stop before the item collection and broadcaster
    // parts are destroyed.
    folderWatcher.reset();
}

unsigned long CSolutionsDirectoryManager::GetProductsCount() const
{
    // Both bases declare these queries; each override forwards to CPHItemsManager so there is one
    // implementation.
    return CPHItemsManager::GetProductsCount();
}

const ISolutionInfo* CSolutionsDirectoryManager::GetProductByIdx(unsigned long index) const
{
    return CPHItemsManager::GetProductByIdx(index);
}

IPHItemsManager::ProductList_t CSolutionsDirectoryManager::GetProductsInOrder() const
{
    return CPHItemsManager::GetProductsInOrder();
}

const ISolutionInfo* CSolutionsDirectoryManager::GetProductByIdentifier(const CJXString& identifier) const
{
    return CPHItemsManager::GetProductByIdentifier(identifier);
}

IPHItemsManager::GroupedProducts_t CSolutionsDirectoryManager::GetGroupedAndSortedProducts() const
{
    return CPHItemsManager::GetGroupedAndSortedProducts();
}

const ISolutionInfo* CSolutionsDirectoryManager::GetFirstProduct() const
{
    return CPHItemsManager::GetFirstProduct();
}

const ISolutionInfo* CSolutionsDirectoryManager::GetNextProduct() const
{
    return CPHItemsManager::GetNextProduct();
}

std::recursive_mutex& CSolutionsDirectoryManager::Io_mutex() const
{
    return CPHItemsManager::Io_mutex();
}

bool CSolutionsDirectoryManager::TryLoadFromDisk()
{
    // Clearing and reloading happen under one hold of the recursive lock, so a reader taking the
    // same lock sees either the old or the new contents, never an emptied list.
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    clearAll();
    return tryLoadFromDisk(folder);
}

void CSolutionsDirectoryManager::OnDirectoryChange(const IJXDirectoryWatcher* changed)
{
    // A null watcher stands for this collection's own folder.
    const boost::filesystem::path reloaded =
        changed ? StringToPath(changed->GetWatchedDirectoryPath()) : folder;
    {
        std::lock_guard<std::recursive_mutex> lock(ioMutex);
        onDirectoryChange(changed);
    }
    // Listeners are told after the lock is released, so that one that takes
    // another collection's lock cannot deadlock against a thread that holds
    // that lock and looks this collection up.
    CDidLoadFromDisk notice(reloaded);
    // Delivery is serialised separately from loading, so two reloads cannot notify listeners at
    // once.
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    NotifyAll(&notice);
}

std::optional<ISolutionsDirectoryManager::SourceFile_t>
CSolutionsDirectoryManager::GetSourceFile(const CJXString& identifier) const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    const auto found = sourceFiles.find(identifier);
    // No record, or a record without a file stamp, gives no source file.
    const FileStamp* stamp = found == sourceFiles.end() ? nullptr : stampOf(found->second);
    if (!stamp)
        return std::nullopt;
    // The stored file name is joined to the watched folder, with the owner recorded in the stamp
    // when the file was read.
    return SourceFile_t{folder / found->second, static_cast<uid_t>(stamp->owner)};
}

} // namespace Packhall
