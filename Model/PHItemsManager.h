#pragma once

// Item collections over one queue folder: the records of the ".phdx"
// descriptor files of a folder, indexed by identifier and by order value,
// reloaded file by file when the folder changes.

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXKeyedHash.h"
#include "Jovix/JXString.h"
#include "Model/ProductTypes.h"
#include "Model/SolutionInfo.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

class IJX_XMLDocument;
class IJX_XMLNode;

namespace Packhall {

// Read-only view of one item collection. Records are handed out as const
// pointers that stay valid while the caller holds Io_mutex(), and without it
// until the next reload touches them.
class IPHItemsManager {
public:
    typedef std::vector<const ISolutionInfo*> ProductList_t;
    // An area record (null for the group of products without a known area)
    // and its items in order-value order.
    typedef std::pair<const ISolutionInfo*, ProductList_t> AreaProducts_t;
    typedef std::vector<AreaProducts_t> GroupedProducts_t;

    virtual unsigned long GetProductsCount() const = 0;
    virtual const ISolutionInfo* GetProductByIdx(unsigned long index) const = 0;
    // Every item in the order of GetProductByIdx, taken in one walk (a loop
    // over GetProductByIdx steps through the index from its start each time).
    virtual ProductList_t GetProductsInOrder() const = 0;
    virtual const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const = 0;
    // The items grouped by area. The area records of the groups belong to
    // the area list (IAreaManager), not to this collection: they stay valid
    // only while the caller holds the area list's lock (its Io_mutex(),
    // taken after this collection's), as the window's lists do while they
    // copy them.
    virtual GroupedProducts_t GetGroupedAndSortedProducts() const = 0;
    // Walk in identifier order. The walk position is shared: hold Io_mutex()
    // from GetFirstProduct until the last GetNextProduct.
    virtual const ISolutionInfo* GetFirstProduct() const = 0;
    virtual const ISolutionInfo* GetNextProduct() const = 0;
    virtual std::recursive_mutex& Io_mutex() const = 0;

protected:
    ~IPHItemsManager() = default;
};

// Orders area groups: the group without an area first, then by the area's
// order value.
struct CPairsAreaOrderComparator {
    bool operator()(const IPHItemsManager::AreaProducts_t& a, const IPHItemsManager::AreaProducts_t& b) const;
};

class CPHItemsManager : public IJXDirectoryWatcherCallbackTarget, public IPHItemsManager {
public:
    typedef std::shared_ptr<ISolutionInfo> SolutionInfoPtr_t;
    typedef std::map<CJXString, SolutionInfoPtr_t> IdentifierMap_t;
    typedef std::multimap<int, SolutionInfoPtr_t> OrderIndex_t;

    // A collection over a folder, watched with a latency of one second.
    // Loads nothing yet.
    CPHItemsManager(EProductType_t type, const boost::filesystem::path& folder);
    // A collection without a watch, loaded from documents or driven by
    // another watch.
    CPHItemsManager(EProductType_t type, const CJXString& listNodeName, const CJXString& itemNodeName);
    ~CPHItemsManager() override;

    CPHItemsManager(const CPHItemsManager&) = delete;
    CPHItemsManager& operator=(const CPHItemsManager&) = delete;

    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

    unsigned long GetProductsCount() const override;
    const ISolutionInfo* GetProductByIdx(unsigned long index) const override;
    ProductList_t GetProductsInOrder() const override;
    const ISolutionInfo* GetProductByIdentifier(const CJXString& identifier) const override;
    GroupedProducts_t GetGroupedAndSortedProducts() const override;
    const ISolutionInfo* GetFirstProduct() const override;
    const ISolutionInfo* GetNextProduct() const override;
    std::recursive_mutex& Io_mutex() const override;

    // Scans the watched folder; false without one.
    virtual bool TryLoadFromDisk();
    // Loads the items of one document, merged into the current records or
    // replacing them.
    virtual bool TryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded);
    // Scans a folder; the caller holds Io_mutex().
    virtual bool TryLoadFromDisk(const boost::filesystem::path& folder);
    // Loads the items of one document into the given indexes; the caller
    // holds Io_mutex().
    virtual bool TryLoadFromPhdx(const IJX_XMLDocument* document, IdentifierMap_t& identifiers,
                                 OrderIndex_t& orderIndex, bool tilded);

    // The identifier that a descriptor file name stands for: the name without
    // ".phdx" and without its leading "~"; empty for other names.
    static CJXString IdentifierOfFileName(const std::string& fileName);

    // The item list of a document of this collection's kind (the first
    // child of that name of a PackhallDocument), and the number of item
    // elements in it; null and 0 for a document that has none.
    const IJX_XMLNode* ItemListOf(const IJX_XMLDocument* document) const;
    std::size_t ItemCountOf(const IJX_XMLDocument* document) const;

protected:
    // What tells one version of a file from another: time to the nanosecond,
    // size and file identity, so that a file rewritten or replaced within
    // the same second is still seen as changed.
    struct FileStamp {
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        std::uint64_t size = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t owner = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The stamp of an entry's status, whatever its kind.
    static FileStamp StampOf(const struct stat& status);
    // The stamp of the file `name` inside an open folder; false when it
    // cannot be looked up or is not a regular file (a link at its name is
    // not followed).
    static bool GetFileStamp(int folder, const std::string& name, FileStamp& stamp);

    virtual unsigned long getProductsCount() const;
    virtual const ISolutionInfo* getProductByIdx(unsigned long index) const;
    virtual const ISolutionInfo* getProductByIdentifier(const CJXString& identifier) const;
    virtual GroupedProducts_t getGroupedAndSortedProducts() const;
    virtual bool tryLoadFromDisk();
    virtual bool tryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded);
    virtual void onDirectoryChange(const IJXDirectoryWatcher* watcher);
    virtual bool tryLoadFromPhdx(const IJX_XMLDocument* document, IdentifierMap_t& identifiers,
                                 OrderIndex_t& orderIndex, bool tilded);
    virtual bool tryLoadFromDisk(const boost::filesystem::path& folder);
    // Called by tryLoadFromPhdx(document, merge, tilded) with the records a
    // document gave, just before they replace the current ones.
    virtual void willReplaceRecords(const IdentifierMap_t& loaded);

    // Drops the records whose descriptors are gone from the folder, then
    // reads the changed descriptors, both from one listing of the folder.
    bool rescanFolder(const boost::filesystem::path& folder);
    // Empties both indexes and forgets every file, so the next scan reads
    // every descriptor again.
    void clearAll();
    void removeRecord(const CJXString& identifier);
    // Called after every change of itemsByIdentifier: drops the look-up
    // table, which holds views of its keys.
    void identifiersChanged();

    std::unique_ptr<IJXDirectoryWatcher> watcher;
    boost::filesystem::path folder;
    IdentifierMap_t itemsByIdentifier;
    // Look-ups by identifier through a hash of the identifier's characters:
    // the ordered map costs a chain of wide-text comparisons per look-up, and
    // a list page makes one for each of many thousand rows. The descriptors
    // choose the identifiers, so the hash is the keyed one. Made on first use
    // after a change; the views point into the keys of itemsByIdentifier.
    mutable std::unordered_map<std::wstring_view, const ISolutionInfo*, SJXKeyedHash> identifierLookup;
    mutable bool identifierLookupValid = false;
    // The walk position, kept as the identifier last handed out so that a
    // reload between two steps cannot leave it dangling.
    mutable CJXString cursor;
    mutable bool cursorActive = false;
    // A descriptor file and a stamp of it.
    struct ListedFile {
        std::string name;
        FileStamp stamp;
    };
    // The stamp each descriptor file was read with, in name order.
    std::vector<ListedFile> fileTimes;
    // The listed files that are no readable descriptor (not a document, too
    // large, not readable by this user), as digests of their name and stamp,
    // sorted: such a file is not read again until it changes, and all a
    // collection keeps of it is these few bytes.
    std::vector<std::uint64_t> passedOver;
    // The stamp of the descriptor file `name`; null when it has none.
    const FileStamp* stampOf(const std::string& name) const;
    // The descriptor file that gave the record of an identifier.
    std::map<CJXString, std::string> sourceFiles;
    EProductType_t productType;
    CJXString typeFilter;
    CJXString listNodeName;
    CJXString itemNodeName;
    OrderIndex_t orderIndex;
    bool loadingFromDisk = false;
    mutable std::recursive_mutex ioMutex;
    // Serialises the deliveries of the derived broadcasters; taken without
    // holding ioMutex, so listeners may take collection locks in any order.
    mutable std::recursive_mutex deliveryMutex;

private:
    class FolderListing;
    // A file's new stamp (`keep`) or the loss of its stamp.
    struct StampUpdate {
        ListedFile file;
        bool keep;
    };
    // The listed files whose stamp differs from the one they were read with,
    // or that were not read; `known` counts the listed files that have a
    // stamp.
    // The files passed over before that are still listed as they were go
    // to `stillPassedOver`.
    std::vector<ListedFile> changedFiles(const FolderListing& listing, std::size_t& known,
                                         std::vector<std::uint64_t>& stillPassedOver) const;
    // Drops the records whose files are gone (each record's file is looked
    // for only without `everyFileListed`) and the stamps of their items'
    // files, whose names go to `forgotten`.
    void removeGoneRecords(const FolderListing& listing, bool everyFileListed, std::vector<std::string>& forgotten);
    // Reads the changed files, plain ones first; the passed-over files of
    // the listing become those still passed over and those found so now.
    bool loadChangedFiles(const FolderListing& listing, std::vector<ListedFile> changed,
                          std::vector<std::uint64_t> stillPassedOver);
    // Merges the updates into the stamps.
    void updateStamps(std::vector<StampUpdate> updates);
};

// Conversions between file-system paths and strings.
CJXString PathToString(const boost::filesystem::path& path);
boost::filesystem::path StringToPath(const CJXString& text);

// True when a name may be used as one path component: not empty, no "/",
// not "." or "..".
bool IsSafePathComponent(const CJXString& name);

} // namespace Packhall
