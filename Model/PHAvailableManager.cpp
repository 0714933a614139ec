/*
 * Implements the available-item collections, one per product type, over the shared available
 * folder. Each item's status is derived by comparing it with three other collections: the
 * installed items, the selected queue and the downloads queue. The constructor builds the two
 * queue collections, subscribes to them and to the installed collection, then loads the folder,
 * and disk-load notices from those sources are passed on unchanged. Changes are made under ioMutex
 * and announced under deliveryMutex only after ioMutex is released. Queuing an item copies its
 * descriptor from the available folder into the selected folder.
 */
#include "Model/PHAvailableManager.h"

#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/InstalledManager.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>

#include <array>

namespace Packhall {

JXRTTI_IMPLEMENT_CLASS_NAMED(IPHAvailableManager::CAvailableProductsDidLoadFromDisk,
                             "IPHAvailableManager::CAvailableProductsDidLoadFromDisk", CJXNotification)
JXRTTI_IMPLEMENT_CLASS_NAMED(IPHAvailableManager::CAvailableProductsDidLoadFromServer,
                             "IPHAvailableManager::CAvailableProductsDidLoadFromServer", CJXNotification)

namespace {

// What the status rules need of a queue record, copied out under the lock of
// the collection that owns it.
struct QueueRecord {
    bool exists = false;
    bool tilded = false;
    CVersion version;
};

// The record pointer is valid only while the collection's lock is held, so the three fields are
// copied out under it. A null collection, such as a queue that Create did not build, yields a
// record whose exists is false.
QueueRecord Lookup(const IPHItemsManager* collection, const CJXString& identifier)
{
    QueueRecord found;
    if (!collection)
        return found;
    std::lock_guard<std::recursive_mutex> lock(collection->Io_mutex());
    if (const ISolutionInfo* record = collection->GetProductByIdentifier(identifier)) {
        found.exists = true;
        found.tilded = record->isTilded;
        found.version = record->version;
    }
    return found;
}

} // namespace

IPHAvailableManager* IPHAvailableManager::GetInstance(EProductType_t type)
{
    // Only types from ProductTypeProduct to ProductTypeAll are served. The type's value itself is
    // the slot index; any other type gets null.
    if (type < ProductTypeProduct || type > ProductTypeAll)
        return nullptr;
    // Destroyed at exit in the order All, Solution, Product.
    static std::array<std::unique_ptr<CPHAvailableManager>, 3> instances;
    static std::recursive_mutex creation;
    // Two first calls for the same type build only one collection. Construction, which subscribes
    // elsewhere and loads the folder, finishes before the pointer is handed out.
    std::lock_guard<std::recursive_mutex> lock(creation);
    std::unique_ptr<CPHAvailableManager>& slot = instances[static_cast<std::size_t>(type)];
    if (!slot)
        slot.reset(new CPHAvailableManager(type));
    return slot.get();
}

CPHAvailableManager::CPHAvailableManager(EProductType_t type)
    : CPHItemsManager(type, PathManager::ProvideAvailableDirectory())
{
    // Create can return null, which is why every later use of selected or downloaded checks it
    // first.
    selected.reset(ISolutionsDirectoryManager::Create(PathManager::ProvideSelectedDirectory(),
                                                      DocumentXml::sDownloadsNodeName,
                                                      DocumentXml::sDownloadItemNodeName));
    downloaded.reset(ISolutionsDirectoryManager::Create(PathManager::ProvideDownloadsDirectory(),
                                                        DocumentXml::sDownloadsNodeName,
                                                        DocumentXml::sDownloadItemNodeName));
    if (downloaded)
        downloaded->AddListener(this);
    if (selected)
        selected->AddListener(this);
    IInstalledManager::GetInstance()->AddListener(this);
    TryLoadFromDisk();
}

CPHAvailableManager::~CPHAvailableManager()
{
    downloaded.reset();
    selected.reset();
}

unsigned long CPHAvailableManager::GetProductsCount() const
{
    return CPHItemsManager::GetProductsCount();
}

const ISolutionInfo* CPHAvailableManager::GetProductByIdx(unsigned long index) const
{
    return CPHItemsManager::GetProductByIdx(index);
}

IPHItemsManager::ProductList_t CPHAvailableManager::GetProductsInOrder() const
{
    return CPHItemsManager::GetProductsInOrder();
}

const ISolutionInfo* CPHAvailableManager::GetProductByIdentifier(const CJXString& identifier) const
{
    return CPHItemsManager::GetProductByIdentifier(identifier);
}

EProductStatus_t CPHAvailableManager::GetProductStatus(const ISolutionInfo* item) const
{
    if (!item)
        return StatusNotAvailable;
    // Read in place: the caller holds the item (a copy would cost two
    // allocations per item on every status scan).
    const CJXString& identifier = item->identifier;
    const CVersion& version = item->version;
    // Each Lookup takes and releases its own collection's lock. The three records are separate
    // snapshots, not one view taken at a single moment.
    const QueueRecord installed = Lookup(IInstalledManager::GetInstance(), identifier);
    const QueueRecord queued = Lookup(selected.get(), identifier);
    const QueueRecord loaded = Lookup(downloaded.get(), identifier);

    // The first rule that matches wins. A tilded installed record plus an untilded downloaded one
    // gives installing. A tilded downloaded record alone gives downloading. An item both in the
    // selected queue and untilded in downloads gives waiting for download, because the queue is
    // tested before ready to install.
    if (installed.exists && installed.tilded && loaded.exists && !loaded.tilded)
        return StatusInstalling;
    if (loaded.exists && loaded.tilded)
        return StatusDownloading;
    if (queued.exists)
        return StatusWaitingForDownload;
    if (loaded.exists)
        return StatusReadyToInstall;
    if (!installed.exists)
        return StatusNotInstalled;
    // Reached only for an item that is in neither queue. An installed version lower than the
    // catalogue's gives update available, and an equal or higher one gives installed.
    if (installed.version < version)
        return StatusUpdateAvailable;
    return StatusInstalled;
}

CJXString CPHAvailableManager::GetProductStatusString(const ISolutionInfo* item) const
{
    const EProductStatus_t status = GetProductStatus(item);
    if (status == StatusPriced && item)
        return item->price;
    return GetProductStatusString(status);
}

CJXString CPHAvailableManager::GetProductStatusString(EProductStatus_t status) const
{
    switch (status) {
    case StatusNotAvailable:
        return CJXString(L"not available");
    case StatusInstalled:
        return CJXString(L"installed");
    case StatusNotInstalled:
        return CJXString(L"not installed");
    case StatusUpdateAvailable:
        return CJXString(L"update available");
    case StatusWaitingForDownload:
        return CJXString(L"waiting for download");
    case StatusReadyToInstall:
        return CJXString(L"ready to install");
    case StatusDownloading:
        return CJXString(L"downloading...");
    case StatusInstalling:
        return CJXString(L"installing...");
    case StatusPriced:
        return CJXString(L"$$$");
    }
    // Reached only for a value outside the enumerators listed above.
    return CJXString(L"unknown");
}

bool CPHAvailableManager::IsAvailableUpdate(const ISolutionInfo* item) const
{
    if (!item)
        return false;
    const QueueRecord installed = Lookup(IInstalledManager::GetInstance(), item->identifier);
    // The queues are not consulted: an item already downloaded but not yet installed still counts
    // as an update.
    return installed.exists && installed.version < item->version;
}

bool CPHAvailableManager::IsQueuedByThisUser(const ISolutionInfo* item) const
{
    if (!item)
        return false;
    // The owner of the descriptor as it was read, which the moves between
    // the queues keep: the file itself may be moved on meanwhile.
    for (const ISolutionsDirectoryManager* queue : {selected.get(), downloaded.get()}) {
        const auto file = queue ? queue->GetSourceFile(item->identifier) : std::nullopt;
        // A queue that was not built is skipped. A descriptor owned by the acting user in either
        // queue is enough.
        if (file && Linux::IsOwnedByActingUser(file->owner, file->path.filename().string()))
            return true;
    }
    return false;
}

bool CPHAvailableManager::SelectProductToInstall(const ISolutionInfo* item)
{
    if (!item)
        return false;
    const CJXString identifier = item->identifier;
    // The identifier comes from a descriptor: it must name one file.
    if (!IsSafePathComponent(identifier))
        return false;
    // For example, the identifier "abc" gives "abc.phdx", read from the available folder and
    // written under the same name in the selected folder.
    const boost::filesystem::path name = StringToPath(identifier + L".phdx");
    const boost::filesystem::path available = PathManager::ProvideAvailableDirectory();
    const boost::filesystem::path queue = PathManager::ProvideSelectedDirectory();
    if (available.empty() || queue.empty())
        return false; // a queue folder cannot be provided
    // The copy becomes the user's queue file, readable by every user's
    // programs: only a plain catalogue descriptor is copied (see
    // CopySharedDescriptor).
    return CopySharedDescriptor(CJXSharedFolder::Open(available), name.string(), CJXSharedFolder::Open(queue),
                                name.string());
}

IPHItemsManager::GroupedProducts_t CPHAvailableManager::GetGroupedAndSortedProducts() const
{
    return CPHItemsManager::GetGroupedAndSortedProducts();
}

bool CPHAvailableManager::TryLoadFromDisk()
{
    bool result;
    {
        std::lock_guard<std::recursive_mutex> lock(ioMutex);
        result = rescanFolder(folder);
    }
    // Listeners are told after the lock is released, so that one that takes
    // another collection's lock cannot deadlock against a thread that holds
    // that lock and asks this collection for statuses.
    CAvailableProductsDidLoadFromDisk notice;
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    // Sent whether or not the rescan succeeded.
    NotifyAll(&notice);
    return result;
}

bool CPHAvailableManager::TryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded)
{
    PendingServerNotice notice;
    bool result;
    {
        std::lock_guard<std::recursive_mutex> lock(ioMutex);
        // tryLoadFromPhdx may fill serverNotice through willReplaceRecords. The notice is taken
        // out and reset while ioMutex is still held, so a concurrent load cannot mix its ids into
        // this one and each notice is delivered once.
        result = tryLoadFromPhdx(document, merge, tilded);
        std::swap(notice, serverNotice);
        serverNotice = PendingServerNotice();
    }
    // Pending only when willReplaceRecords ran for a document loaded on its own, not during a
    // folder scan.
    if (notice.pending) {
        CAvailableProductsDidLoadFromServer loaded(notice.newIds, notice.updatedIds);
        std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
        NotifyAll(&loaded);
    }
    return result;
}

const ISolutionInfo* CPHAvailableManager::GetFirstProduct() const
{
    return CPHItemsManager::GetFirstProduct();
}

const ISolutionInfo* CPHAvailableManager::GetNextProduct() const
{
    return CPHItemsManager::GetNextProduct();
}

std::recursive_mutex& CPHAvailableManager::Io_mutex() const
{
    return CPHItemsManager::Io_mutex();
}

bool CPHAvailableManager::OnNotify(const CJXBroadcaster*, CJXNotification* notification)
{
    // Only CDidLoadFromDisk, from either queue or the installed collection, is forwarded, and it
    // is passed on unchanged. Any other notification returns false.
    if (!notification || !notification->IsKindOf(ISolutionsDirectoryManager::CDidLoadFromDisk::GetTypeID()))
        return false;
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    return NotifyAll(notification);
}

bool CPHAvailableManager::TryLoadQueuesFromDisk()
{
    // Both loads always run, since the first result is stored before the second call. The result
    // is true only when both queues exist and both loads succeeded.
    const bool selectedRead = selected && selected->TryLoadFromDisk();
    const bool downloadedRead = downloaded && downloaded->TryLoadFromDisk();
    return selectedRead && downloadedRead;
}

void CPHAvailableManager::OnDirectoryChange(const IJXDirectoryWatcher* changed)
{
    {
        std::lock_guard<std::recursive_mutex> lock(ioMutex);
        onDirectoryChange(changed);
    }
    // A folder change is announced with the same notice as a full reload.
    CAvailableProductsDidLoadFromDisk notice;
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    NotifyAll(&notice);
}

void CPHAvailableManager::willReplaceRecords(const IdentifierMap_t& loaded)
{
    // During a folder scan this runs once per file; only documents loaded on
    // their own are announced.
    if (loadingFromDisk)
        return;
    std::vector<CJXString> newIds;
    std::vector<CJXString> updatedIds;
    for (const auto& entry : loaded) {
        // Compared with the records held before the replacement. Incoming A, absent here, and B at
        // a higher version give newIds [A] and updatedIds [B]. An id at an equal or lower version
        // goes into neither list.
        const auto current = itemsByIdentifier.find(entry.first);
        if (current == itemsByIdentifier.end())
            newIds.push_back(entry.first);
        else if (entry.second->version > current->second->version)
            updatedIds.push_back(entry.first);
    }
    // Replaces any notice not yet taken; TryLoadFromPhdx takes it after the load. pending is set
    // even when both lists are empty, so a notice is still sent.
    serverNotice.pending = true;
    serverNotice.newIds = std::move(newIds);
    serverNotice.updatedIds = std::move(updatedIds);
}

} // namespace Packhall
