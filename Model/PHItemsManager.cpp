#include "Model/PHItemsManager.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXKeyedHash.h"
#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/AreaManager.h"
#include "Model/DocumentXml.h"
#include "Model/SharedFiles.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace Packhall {

namespace fs = boost::filesystem;

namespace {

const unsigned kFolderLatencyMs = 1000;

CJXString TypeFilterFor(EProductType_t type)
{
    switch (type) {
    case ProductTypeProduct:
        return CJXString(L"Product");
    case ProductTypeSolution:
        return CJXString(L"Solution");
    default:
        return CJXString();
    }
}

bool HasDescriptorExtension(std::string_view name)
{
    const std::string_view extension = ".phdx";
    return name.size() >= extension.size() &&
           std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                      [](char e, char c) { return e == std::tolower(static_cast<unsigned char>(c)); });
}

std::size_t LeadingTildes(const std::string& name)
{
    std::size_t n = 0;
    while (n < name.size() && name[n] == '~')
        ++n;
    return n;
}

// A digest of a version of a file (its name, device, inode, size and
// modification time): what a collection keeps of a file it passed over, so
// that a folder flooded with files that are no descriptors costs a few bytes
// for each of them, not a record. The keyed hash: a member chooses the name,
// size and time of his files, and so could otherwise make one whose digest
// is that of another user's descriptor, passing it over.
std::uint64_t VersionDigest(const std::string& name, std::uint64_t device, std::uint64_t inode, std::uint64_t size,
                            std::int64_t seconds, std::int64_t nanoseconds)
{
    std::string bytes = name;
    for (const std::uint64_t value : {device, inode, size, static_cast<std::uint64_t>(seconds),
                                      static_cast<std::uint64_t>(nanoseconds)})
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return JXKeyedHash(bytes);
}

// A descriptor that is no readable document (cut short, malformed, nested
// deeper than a document may be, larger than any descriptor, of more
// elements than a document of that size may have or of more items than a
// descriptor holds) is left out of its collection: said once per version of
// the file (device, inode, size, change time), whichever collection of the
// process reads it, and again only once it was written anew. A scan says it
// in one line, however many such files it met. The process remembers a
// digest of each version told, up to a bound past which it starts afresh (a
// flood of such files then costs a line a scan, never a line a file).
// A scan that listed more entries than this gives the memory it freed back
// to the system.
constexpr std::size_t kTrimAfterEntries = 4096;

bool FirstTold(std::uint64_t version)
{
    constexpr std::size_t kMaxRemembered = 1 << 14;
    static std::mutex mutex;
    static std::unordered_set<std::uint64_t, SJXKeyedHash> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.size() >= kMaxRemembered && told.count(version) == 0)
        told.clear();
    return told.insert(version).second;
}

void TellUnreadableDescriptors(const fs::path& folder, const std::vector<std::string>& names)
{
    if (names.size() == 1)
        JXLog(EJXLogLevel::Warning,
              "the descriptor %s is no readable item document (cut short, malformed, nested too deep, too large, "
              "shaped as no descriptor is or of more items than a descriptor holds): it is left out of the list "
              "until it is written anew",
              JXLoggable((folder / names.front()).string()).c_str());
    else if (names.size() > 1)
        JXLog(EJXLogLevel::Warning,
              "%zu descriptors in %s are no readable item documents (cut short, malformed, nested too deep, too "
              "large, shaped as no descriptor is or of more items than a descriptor holds), %s the first of them: "
              "they are left out of the list until they are written anew",
              names.size(), JXLoggable(folder.string()).c_str(), JXLoggable(names.front()).c_str());
}

} // namespace

// One listing of a scanned folder: the names in it that end in ".phdx" (in
// any case), sorted, and the open folder to look them up and read them in.
// The folder is opened without following a link at its name, as every
// folder other users can write into. A folder that cannot be listed holds
// nothing.
class CPHItemsManager::FolderListing {
public:
    explicit FolderListing(const fs::path& path)
        : folder(CJXSharedFolder::Open(path))
    {
        std::vector<std::string> all;
        if (!folder.List(all)) {
            folder = CJXSharedFolder();
            return;
        }
        for (std::string& name : all)
            if (HasDescriptorExtension(name))
                names.push_back(std::move(name));
        std::sort(names.begin(), names.end());
    }

    bool IsOpen() const { return folder.IsOpen(); }
    int Handle() const { return folder.Fd(); }
    const CJXSharedFolder& Folder() const { return folder; }
    const std::vector<std::string>& Names() const { return names; }
    bool Contains(const std::string& name) const { return std::binary_search(names.begin(), names.end(), name); }

private:
    CJXSharedFolder folder;
    std::vector<std::string> names;
};

CJXString PathToString(const fs::path& path)
{
    return JXFileUtilities::TextOfPath(path);
}

fs::path StringToPath(const CJXString& text)
{
    return JXFileUtilities::PathOfText(text);
}

bool IsSafePathComponent(const CJXString& name)
{
    if (name.IsEmpty() || name == L"." || name == L"..")
        return false;
    return name.Find(L"/") == CJXString::InvalidPos;
}

bool CPairsAreaOrderComparator::operator()(const IPHItemsManager::AreaProducts_t& a,
                                           const IPHItemsManager::AreaProducts_t& b) const
{
    if (!a.first || !b.first)
        return !a.first && b.first;
    return a.first->order < b.first->order;
}

CPHItemsManager::CPHItemsManager(EProductType_t type, const fs::path& watchedFolder)
    : folder(watchedFolder)
    , productType(type)
    , typeFilter(TypeFilterFor(type))
    , listNodeName(DocumentXml::sDownloadsNodeName)
    , itemNodeName(DocumentXml::sDownloadItemNodeName)
{
    watcher.reset(IJXDirectoryWatcher::Create(watchedFolder, this, kFolderLatencyMs));
}

CPHItemsManager::CPHItemsManager(EProductType_t type, const CJXString& list, const CJXString& item)
    : productType(type)
    , typeFilter(TypeFilterFor(type))
    , listNodeName(list)
    , itemNodeName(item)
{
}

CPHItemsManager::~CPHItemsManager()
{
    // The records go first; the watch is stopped last.
    orderIndex.clear();
    itemsByIdentifier.clear();
    identifiersChanged();
    watcher.reset();
}

void CPHItemsManager::OnDirectoryChange(const IJXDirectoryWatcher* changed)
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    onDirectoryChange(changed);
}

unsigned long CPHItemsManager::GetProductsCount() const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return getProductsCount();
}

const ISolutionInfo* CPHItemsManager::GetProductByIdx(unsigned long index) const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return getProductByIdx(index);
}

IPHItemsManager::ProductList_t CPHItemsManager::GetProductsInOrder() const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    ProductList_t products;
    products.reserve(orderIndex.size());
    for (const auto& entry : orderIndex)
        products.push_back(entry.second.get());
    return products;
}

const ISolutionInfo* CPHItemsManager::GetProductByIdentifier(const CJXString& identifier) const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return getProductByIdentifier(identifier);
}

IPHItemsManager::GroupedProducts_t CPHItemsManager::GetGroupedAndSortedProducts() const
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return getGroupedAndSortedProducts();
}

const ISolutionInfo* CPHItemsManager::GetFirstProduct() const
{
    if (itemsByIdentifier.empty()) {
        cursorActive = false;
        return nullptr;
    }
    const auto first = itemsByIdentifier.begin();
    cursor = first->first;
    cursorActive = true;
    return first->second.get();
}

const ISolutionInfo* CPHItemsManager::GetNextProduct() const
{
    if (!cursorActive)
        return nullptr;
    const auto next = itemsByIdentifier.upper_bound(cursor);
    if (next == itemsByIdentifier.end()) {
        cursorActive = false;
        return nullptr;
    }
    cursor = next->first;
    return next->second.get();
}

std::recursive_mutex& CPHItemsManager::Io_mutex() const
{
    return ioMutex;
}

bool CPHItemsManager::TryLoadFromDisk()
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return tryLoadFromDisk();
}

bool CPHItemsManager::TryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded)
{
    std::lock_guard<std::recursive_mutex> lock(ioMutex);
    return tryLoadFromPhdx(document, merge, tilded);
}

bool CPHItemsManager::TryLoadFromDisk(const fs::path& scanned)
{
    return tryLoadFromDisk(scanned);
}

bool CPHItemsManager::TryLoadFromPhdx(const IJX_XMLDocument* document, IdentifierMap_t& identifiers,
                                      OrderIndex_t& order, bool tilded)
{
    return tryLoadFromPhdx(document, identifiers, order, tilded);
}

const IJX_XMLNode* CPHItemsManager::ItemListOf(const IJX_XMLDocument* document) const
{
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (!root || !(root->GetName() == DocumentXml::sRootNodeName))
        return nullptr;
    for (unsigned i = 0, n = root->GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* child = root->GetNode(i);
        if (child && child->GetName() == listNodeName)
            return child;
    }
    return nullptr;
}

std::size_t CPHItemsManager::ItemCountOf(const IJX_XMLDocument* document) const
{
    const IJX_XMLNode* list = ItemListOf(document);
    std::size_t count = 0;
    for (unsigned i = 0, n = list ? list->GetNodeCount() : 0; i < n; ++i) {
        const IJX_XMLNode* element = list->GetNode(i);
        if (element && element->GetName() == itemNodeName)
            ++count;
    }
    return count;
}

CJXString CPHItemsManager::IdentifierOfFileName(const std::string& fileName)
{
    if (!HasDescriptorExtension(fileName))
        return CJXString();
    const std::string stem = fileName.substr(0, fileName.size() - 5);
    const std::size_t tildes = LeadingTildes(stem);
    return PathToString(fs::path(stem.substr(tildes)));
}

bool CPHItemsManager::GetFileStamp(int folder, const std::string& name, FileStamp& stamp)
{
    // The entry itself: a link, a FIFO or a folder at the name is no
    // descriptor and is never opened.
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp = StampOf(st);
    return true;
}

CPHItemsManager::FileStamp CPHItemsManager::StampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.owner = static_cast<std::uint32_t>(st.st_uid);
    return stamp;
}

const CPHItemsManager::FileStamp* CPHItemsManager::stampOf(const std::string& name) const
{
    const auto found = std::lower_bound(fileTimes.begin(), fileTimes.end(), name,
                                        [](const ListedFile& file, const std::string& key) { return file.name < key; });
    return found != fileTimes.end() && found->name == name ? &found->stamp : nullptr;
}

unsigned long CPHItemsManager::getProductsCount() const
{
    return itemsByIdentifier.size();
}

const ISolutionInfo* CPHItemsManager::getProductByIdx(unsigned long index) const
{
    if (index >= orderIndex.size())
        return nullptr;
    auto it = orderIndex.begin();
    std::advance(it, static_cast<long>(index));
    return it->second.get();
}

const ISolutionInfo* CPHItemsManager::getProductByIdentifier(const CJXString& identifier) const
{
    if (!identifierLookupValid) {
        identifierLookup.clear();
        identifierLookup.reserve(itemsByIdentifier.size());
        for (const auto& [key, record] : itemsByIdentifier)
            identifierLookup.emplace(key.GetBuffer(), record.get());
        identifierLookupValid = true;
    }
    const auto it = identifierLookup.find(identifier.GetBuffer());
    return it == identifierLookup.end() ? nullptr : it->second;
}

void CPHItemsManager::identifiersChanged()
{
    identifierLookup.clear();
    identifierLookupValid = false;
}

IPHItemsManager::GroupedProducts_t CPHItemsManager::getGroupedAndSortedProducts() const
{
    IAreaManager* areas = IAreaManager::GetInstance();
    // The area records looked up here (the stand-ins too) are the area
    // list's: its Update frees them when it reads a list, and only under the
    // list's own lock. That lock is held from the update to the sort, which
    // reads their order values, so no other thread's update frees one in
    // between (the collection's lock, then the area list's, as everywhere).
    std::unique_lock<std::recursive_mutex> areaListLock;
    if (const auto* areaList = dynamic_cast<const IPHItemsManager*>(areas))
        areaListLock = std::unique_lock<std::recursive_mutex>(areaList->Io_mutex());
    areas->Update();
    const ISolutionInfo* suiteArea = areas->GetAreaByIdentifier(CJXString(L"AREA_KVTOLLACE"));
    if (!suiteArea)
        suiteArea = areas->GetAreaByIdentifier(CJXString(L"AREA_KVTOLLACE2"));
    // While the area list cannot be read, the areas it lacks are stood in
    // for by their codes, so no item goes unlisted for that.
    if (!suiteArea)
        suiteArea = areas->GetStandInArea(CJXString(L"AREA_KVTOLLACE"));

    GroupedProducts_t groups;

    // The group of each area text met, looked up once: thousands of items
    // share a few dozen areas. No group for items outside every area that
    // are not products.
    const std::size_t noGroup = static_cast<std::size_t>(-1);
    std::unordered_map<std::wstring_view, std::size_t, SJXKeyedHash> groupOfArea;
    auto groupIndexOf = [&](const ISolutionInfo* area) {
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (groups[i].first == area)
                return i;
        groups.emplace_back(area, ProductList_t());
        return groups.size() - 1;
    };
    std::size_t productsGroup = noGroup;
    for (const auto& entry : orderIndex) {
        const ISolutionInfo* item = entry.second.get();
        auto known = groupOfArea.find(item->area.GetBuffer());
        if (known == groupOfArea.end()) {
            const ISolutionInfo* area = areas->GetAreaByIdentifier(item->area);
            if (!area)
                area = areas->GetStandInArea(item->area);
            known = groupOfArea.emplace(item->area.GetBuffer(), area ? groupIndexOf(area) : noGroup).first;
        }
        std::size_t group = known->second;
        if (group == noGroup && item->type == L"Product") {
            if (productsGroup == noGroup)
                productsGroup = groupIndexOf(suiteArea);
            group = productsGroup;
        }
        if (group != noGroup)
            groups[group].second.push_back(item);
    }
    std::stable_sort(groups.begin(), groups.end(), CPairsAreaOrderComparator());
    return groups;
}

bool CPHItemsManager::tryLoadFromDisk()
{
    if (folder.empty())
        return false;
    return tryLoadFromDisk(folder);
}

bool CPHItemsManager::tryLoadFromPhdx(const IJX_XMLDocument* document, bool merge, bool tilded)
{
    IdentifierMap_t identifiers;
    OrderIndex_t order;
    if (merge) {
        identifiers = itemsByIdentifier;
        order = orderIndex;
    }
    if (!tryLoadFromPhdx(document, identifiers, order, tilded))
        return false;
    willReplaceRecords(identifiers);
    itemsByIdentifier.swap(identifiers);
    identifiersChanged();
    orderIndex.swap(order);
    if (!merge)
        sourceFiles.clear(); // the records no longer come from files
    return true;
}

void CPHItemsManager::willReplaceRecords(const IdentifierMap_t&)
{
}

void CPHItemsManager::onDirectoryChange(const IJXDirectoryWatcher* changed)
{
    rescanFolder(changed ? StringToPath(changed->GetWatchedDirectoryPath()) : folder);
}

bool CPHItemsManager::tryLoadFromPhdx(const IJX_XMLDocument* document, IdentifierMap_t& identifiers,
                                      OrderIndex_t& order, bool tilded)
{
    const IJX_XMLNode* list = ItemListOf(document);
    if (!list)
        return false;

    for (unsigned i = 0, n = list->GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* element = list->GetNode(i);
        if (!element || !(element->GetName() == itemNodeName))
            continue;
        SolutionInfoPtr_t record(ISolutionInfo::ParseSolutionPhdx(element, DocumentXml::sEnUsValue, tilded));
        if (!record)
            continue;
        if (!typeFilter.IsEmpty() && !(typeFilter == record->type))
            continue;
        const auto existing = identifiers.find(record->identifier);
        if (existing == identifiers.end()) {
            identifiers.emplace(record->identifier, record);
            order.emplace(record->order, record);
        } else if (record->isTilded) {
            // A tilded record takes over the present one in place, keeping its
            // position in the order index.
            existing->second->CopyFrom(record.get());
        }
    }
    return true;
}

bool CPHItemsManager::tryLoadFromDisk(const fs::path& scanned)
{
    const FolderListing listing(scanned);
    std::size_t known = 0;
    std::vector<std::uint64_t> stillPassedOver;
    std::vector<ListedFile> changed = changedFiles(listing, known, stillPassedOver);
    return loadChangedFiles(listing, std::move(changed), std::move(stillPassedOver));
}

bool CPHItemsManager::rescanFolder(const fs::path& scanned)
{
    const FolderListing listing(scanned);
    std::size_t known = 0;
    std::vector<std::uint64_t> stillPassedOver;
    std::vector<ListedFile> changed = changedFiles(listing, known, stillPassedOver);
    // The stamps are taken first: when every file read before is still
    // listed, no record's file can be gone, and the records need no walk.
    std::vector<std::string> forgotten;
    removeGoneRecords(listing, known == fileTimes.size(), forgotten);
    // The files of a dropped record that are still there are read again in
    // this scan, as any file without a stamp. The changed files are in name
    // order, as the listing.
    std::vector<ListedFile> again;
    for (const std::string& name : forgotten) {
        const auto at = std::lower_bound(changed.begin(), changed.end(), name,
                                         [](const ListedFile& file, const std::string& n) { return file.name < n; });
        if (!listing.Contains(name) || (at != changed.end() && at->name == name))
            continue;
        FileStamp stamp;
        if (GetFileStamp(listing.Handle(), name, stamp))
            again.push_back({name, stamp});
    }
    changed.insert(changed.end(), again.begin(), again.end());
    return loadChangedFiles(listing, std::move(changed), std::move(stillPassedOver));
}

std::vector<CPHItemsManager::ListedFile> CPHItemsManager::changedFiles(const FolderListing& listing,
                                                                       std::size_t& known,
                                                                       std::vector<std::uint64_t>& stillPassedOver) const
{
    // One look-up per name, relative to the open folder; only the files
    // whose stamp differs from the one they were read with go further.
    std::vector<ListedFile> changed;
    known = 0;
    if (!listing.IsOpen())
        return changed;
    // Both the listing and the stamps are in name order: one walk pairs them.
    auto stamped = fileTimes.begin();
    for (const std::string& name : listing.Names()) {
        while (stamped != fileTimes.end() && stamped->name < name)
            ++stamped;
        const bool seen = stamped != fileTimes.end() && stamped->name == name;
        if (seen)
            ++known;
        FileStamp stamp;
        if (!GetFileStamp(listing.Handle(), name, stamp))
            continue; // gone since the listing, or a folder
        if (!seen && !passedOver.empty()) {
            const std::uint64_t digest = VersionDigest(name, stamp.device, stamp.inode, stamp.size, stamp.seconds,
                                                       stamp.nanoseconds);
            if (std::binary_search(passedOver.begin(), passedOver.end(), digest)) {
                stillPassedOver.push_back(digest);
                continue;
            }
        }
        if (!seen || !(stamped->stamp == stamp))
            changed.push_back({name, stamp});
    }
    return changed;
}

bool CPHItemsManager::loadChangedFiles(const FolderListing& listing, std::vector<ListedFile> changed,
                                       std::vector<std::uint64_t> stillPassedOver)
{
    if (!listing.IsOpen())
        return false;
    std::vector<std::uint64_t> nowPassedOver = std::move(stillPassedOver);
    // The files found to be no readable descriptor in this scan that were
    // not told before: one line for all of them.
    std::vector<std::string> untold;
    // What is kept of such a file: a digest of its version, not a stamp.
    const auto passOver = [&](const ListedFile& file) {
        nowPassedOver.push_back(VersionDigest(file.name, file.stamp.device, file.stamp.inode, file.stamp.size,
                                              file.stamp.seconds, file.stamp.nanoseconds));
        if (FirstTold(VersionDigest(std::string(), file.stamp.device, file.stamp.inode, file.stamp.size,
                                    file.stamp.seconds, file.stamp.nanoseconds)))
            untold.push_back(file.name);
    };
    // Plain descriptors before tilded ones, so that when both files of one
    // item changed, the one marking the operation in progress decides; by
    // name within each.
    std::sort(changed.begin(), changed.end(), [](const ListedFile& a, const ListedFile& b) {
        const std::size_t tildesA = LeadingTildes(a.name);
        const std::size_t tildesB = LeadingTildes(b.name);
        return tildesA != tildesB ? tildesA < tildesB : a.name < b.name;
    });

    // The new stamps, and the files that lost theirs, go into the stamps
    // after the walk, in one merge.
    std::vector<StampUpdate> updates;
    updates.reserve(changed.size());
    loadingFromDisk = true;
    bool result = false;
    // Indexed: a file that cannot be read may add the item's other files.
    for (std::size_t at = 0; at < changed.size(); ++at) {
        ListedFile file = changed[at];
        const CJXString identifier = IdentifierOfFileName(file.name);
        if (identifier.IsEmpty())
            continue; // a name that is not UTF-8 names no item: it is left alone
        // Read through the open folder, never by its path again, and only
        // when its size is one a descriptor can have: any other file is
        // passed over without being opened.
        std::string bytes;
        std::unique_ptr<IJX_XMLDocument> document;
        bool refused = file.stamp.size > SSharedFileLimits::kDescriptor;
        if (!refused) {
            SJXEntryRules rules;
            rules.singleName = false; // only read
            rules.maxSize = SSharedFileLimits::kDescriptor;
            errno = 0;
            const CJXDescriptor fd = listing.Folder().OpenFile(file.name, rules);
            if (fd && JXReadDescriptor(fd.Get(), bytes, rules.maxSize)) {
                // A document of more items than a descriptor has would
                // make a record of each: it is no descriptor.
                document = ParseSharedDocument(bytes, SSharedFileLimits::kDescriptor);
                if (document && ItemCountOf(document.get()) > SSharedFileLimits::kDescriptorItems)
                    document.reset();
                refused = !document;
            } else {
                // A file refused for what it is (too large, no longer a
                // plain file, closed to this user) is passed over until it
                // changes; one that could not be read (gone since the
                // listing, say) is read again at the next scan.
                const int error = errno;
                refused = error == EFBIG || error == ELOOP || error == EINVAL || error == EISDIR || error == EACCES
                    || error == EPERM || error == EMLINK;
            }
        }
        if (refused)
            passOver(file);
        if (!document) {
            // The item keeps a record another of its files gave; one this
            // file gave goes, and the item's other files are read again, so
            // that the item is as they describe it.
            const auto source = sourceFiles.find(identifier);
            if (itemsByIdentifier.count(identifier) && (source == sourceFiles.end() || source->second == file.name)) {
                removeRecord(identifier);
                const auto listed = [&](const std::string& name) {
                    return std::any_of(changed.begin(), changed.end(),
                                       [&](const ListedFile& other) { return other.name == name; });
                };
                for (const std::string& name : listing.Names()) {
                    FileStamp stamp;
                    if (IdentifierOfFileName(name) == identifier && !listed(name)
                        && GetFileStamp(listing.Handle(), name, stamp))
                        changed.push_back({name, stamp});
                }
            }
            updates.push_back({std::move(file), false});
            continue;
        }
        removeRecord(identifier);
        // Merged in place: a document either loads whole or changes nothing,
        // so no copy of the indexes is needed to keep a failed file out.
        const bool loaded =
            tryLoadFromPhdx(document.get(), itemsByIdentifier, orderIndex, LeadingTildes(file.name) > 0);
        identifiersChanged();
        if (!loaded) {
            // Well-formed, but no item document (another root, no item
            // list): passed over like a file that is no document.
            passOver(file);
            updates.push_back({std::move(file), false});
            continue;
        }
        result = true;
        if (itemsByIdentifier.count(identifier))
            sourceFiles[identifier] = file.name;
        // The stamp taken before the read: a file written again while it was
        // read differs from it, and is read again at the next scan.
        updates.push_back({std::move(file), true});
    }
    loadingFromDisk = false;
    updateStamps(std::move(updates));
    std::sort(nowPassedOver.begin(), nowPassedOver.end());
    passedOver.swap(nowPassedOver);
    TellUnreadableDescriptors(listing.Folder().Path(), untold);
    // A scan of a crowded folder (another member may fill a queue with
    // thousands of files) made and dropped a great deal of bookkeeping: the
    // freed memory goes back to the system rather than staying with the
    // program for its life.
    if (listing.Names().size() > kTrimAfterEntries)
        ::malloc_trim(0);
    return result;
}

void CPHItemsManager::updateStamps(std::vector<StampUpdate> updates)
{
    if (updates.empty())
        return;
    std::sort(updates.begin(), updates.end(),
              [](const StampUpdate& a, const StampUpdate& b) { return a.file.name < b.file.name; });
    // Room for the stamps kept only: a scan that passed thousands of files
    // over leaves no room for them behind.
    const std::size_t added = static_cast<std::size_t>(
        std::count_if(updates.begin(), updates.end(), [](const StampUpdate& update) { return update.keep; }));
    std::vector<ListedFile> merged;
    merged.reserve(fileTimes.size() + added);
    auto kept = fileTimes.begin();
    for (StampUpdate& update : updates) {
        while (kept != fileTimes.end() && kept->name < update.file.name)
            merged.push_back(std::move(*kept++));
        if (kept != fileTimes.end() && kept->name == update.file.name)
            ++kept; // replaced or dropped
        if (update.keep)
            merged.push_back(std::move(update.file));
    }
    std::move(kept, fileTimes.end(), std::back_inserter(merged));
    fileTimes.swap(merged);
}

void CPHItemsManager::removeRecord(const CJXString& identifier)
{
    const auto it = itemsByIdentifier.find(identifier);
    if (it == itemsByIdentifier.end())
        return;
    // Found under its order value; a record that took over another's values
    // in place may sit under its earlier value, so the whole index is the
    // fall-back.
    const auto range = orderIndex.equal_range(it->second->order);
    auto entry = std::find_if(range.first, range.second, [&](const auto& o) { return o.second == it->second; });
    if (entry == range.second)
        entry = std::find_if(orderIndex.begin(), orderIndex.end(), [&](const auto& o) { return o.second == it->second; });
    if (entry != orderIndex.end())
        orderIndex.erase(entry);
    itemsByIdentifier.erase(it);
    identifiersChanged();
    sourceFiles.erase(identifier);
}

void CPHItemsManager::removeGoneRecords(const FolderListing& listing, bool everyFileListed,
                                        std::vector<std::string>& forgotten)
{
    // A record follows the file it came from: when that file is gone, the
    // record goes, and the remaining files of the item are read again. The
    // file of every such record has a stamp, so when every stamped file is
    // listed, none of them is gone.
    std::vector<CJXString> gone;
    if (!everyFileListed) {
        for (const auto& [identifier, name] : sourceFiles)
            if (!listing.Contains(name))
                gone.push_back(identifier);
    }
    // A record that came from a document stays while a descriptor of its
    // identifier is in the folder.
    if (sourceFiles.size() < itemsByIdentifier.size()) {
        for (const auto& [identifier, record] : itemsByIdentifier) {
            if (sourceFiles.count(identifier))
                continue;
            const std::string plain = StringToPath(identifier + L".phdx").string();
            if (!IsSafePathComponent(identifier) || (!listing.Contains(plain) && !listing.Contains("~" + plain)))
                gone.push_back(identifier);
        }
    }
    if (gone.empty())
        return;
    for (const CJXString& identifier : gone)
        removeRecord(identifier);
    const std::set<CJXString> goneSet(gone.begin(), gone.end());
    const auto firstGone = std::stable_partition(fileTimes.begin(), fileTimes.end(), [&](const ListedFile& file) {
        return !goneSet.count(IdentifierOfFileName(file.name));
    });
    for (auto it = firstGone; it != fileTimes.end(); ++it)
        forgotten.push_back(it->name);
    fileTimes.erase(firstGone, fileTimes.end());
}

void CPHItemsManager::clearAll()
{
    itemsByIdentifier.clear();
    identifiersChanged();
    orderIndex.clear();
    fileTimes.clear();
    passedOver.clear();
    sourceFiles.clear();
    cursorActive = false;
}

} // namespace Packhall
