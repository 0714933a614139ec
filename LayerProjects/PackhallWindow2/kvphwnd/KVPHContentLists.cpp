/*
 * Builds the left menu's grouped lists by copying records out of the catalogue, the installed
 * collection and the area list into KVPHGroupedList values that own their data, so the page can
 * read them after every lock is released. A builder finishes with one collection's recursive lock
 * before it takes the other's, and the area list's lock is only taken inside a collection's lock
 * or alone. Filters run during the copy. The copy helpers catch exceptions and put in a row titled
 * "##broken##", so one bad record does not end a list. The suite area's groups stay in the
 * products and host lists, and removeProductArea takes them out of the gallery and installed
 * lists.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"

#include "Jovix/JXLog.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHItemManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Model/AreaManager.h"
#include "Model/PHCategoryManager.h"

#include <algorithm>
#include <mutex>
#include <optional>

using namespace Packhall;

namespace {

// Two identifiers name the suite area: getListByReqCode falls back to the second when the first is
// absent, and removeProductArea drops groups of either.
const wchar_t kSuiteArea[] = L"AREA_KVTOLLACE";
const wchar_t kSuiteArea2[] = L"AREA_KVTOLLACE2";

IPHItemsManager* Catalogue()
{
    return KVPHItemManager::getItemsManager(KVPHItemManager::TypeAvailable);
}

IPHItemsManager* Installed()
{
    return KVPHItemManager::getItemsManager(KVPHItemManager::TypeInstalled);
}

// The area list's records are read under its own lock, which is only ever
// taken after a collection's lock (as the collections' grouping does).
std::recursive_mutex* AreaListMutex()
{
    // The area list's lock is reached by casting the area manager to IPHItemsManager; when it is
    // not one, AreaListLock locks nothing.
    auto* areas = dynamic_cast<const IPHItemsManager*>(IAreaManager::GetInstance());
    return areas != nullptr ? &areas->Io_mutex() : nullptr;
}

struct AreaListLock {
    // Locks on construction and unlocks on destruction; copying is deleted so each lock is matched
    // by exactly one unlock.
    AreaListLock() : mutex(AreaListMutex()) { if (mutex) mutex->lock(); }
    ~AreaListLock() { if (mutex) mutex->unlock(); }
    AreaListLock(const AreaListLock&) = delete;
    AreaListLock& operator=(const AreaListLock&) = delete;
    std::recursive_mutex* mutex;
};

const CJXString& AreaIdentifier(const KVPHGroup& group)
{
    // A static empty identifier lets a reference be returned for a group without an area record,
    // so FirstGroupOfArea treats all such groups as one area.
    static const CJXString none;
    return group.area ? group.area->identifier : none;
}

const KVPHGroup* FirstGroupOfArea(const KVPHGroupedList& list, const CJXString& area)
{
    // Only the first group of an area is found, so the items of a later group with the same area
    // are never merged.
    for (const KVPHGroup& group : list)
        if (AreaIdentifier(group) == area)
            return &group;
    return nullptr;
}

// Whether an item passes the filter; every item passes none.
bool Passes(const KVPHItemFilter& keep, const ISolutionInfo& item)
{
    return !keep || keep(item);
}

bool RequiresCode(const ISolutionInfo& item, const CJXString& code)
{
    return item.GetReqItemByCode(code) != nullptr;
}

// What a record that could not be copied is listed as.
std::unique_ptr<ISolutionInfo> BrokenRecord()
{
    return std::unique_ptr<ISolutionInfo>(ISolutionInfo::Create(
        CJXString(), CVersion(), CJXString(L"##broken##"), CJXString(), ISolutionInfo::DescriptionNone, CJXString(),
        CJXString(), 0, false, ISolutionInfo::ModeAuto, true, CJXString(), CJXString(), ISolutionInfo::Requirements_t()));
}

} // namespace

std::unique_ptr<ISolutionInfo> sol_info_copy(const ISolutionInfo* source)
{
    try {
        // An exception from Create or CopyFrom is logged as a warning and the placeholder is
        // returned instead, so the rest of the list is still built.
        std::unique_ptr<ISolutionInfo> copy(ISolutionInfo::Create());
        copy->CopyFrom(source);
        return copy;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "copying a record for the page");
        return BrokenRecord();
    }
}

KVPHListItem list_item_copy(const ISolutionInfo& source)
{
    try {
        // The identifier is kept both wide, for look-ups in the collections, and as UTF-8, for the
        // page; a failure gives a row with an empty identifier and a default version.
        KVPHListItem item{std::wstring(source.identifier.GetBuffer()), std::string(), std::string(), source.version};
        KVPHUtf8In(item.identifier, item.identifierUtf8);
        KVPHUtf8In(source.title, item.title);
        return item;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "copying a list entry for the page");
        return KVPHListItem{std::wstring(), std::string(), "##broken##", CVersion()};
    }
}

KVPHGroupedList make_arr_info_copy(const IPHItemsManager::GroupedProducts_t& groups, const KVPHItemFilter& keep)
{
    KVPHGroupedList list;
    // Every group is kept, in the collection's order, even one the filter leaves empty; null item
    // pointers are skipped.
    list.reserve(groups.size());
    for (const auto& [area, items] : groups) {
        KVPHGroup group;
        group.area = sol_info_copy(area);
        group.items.reserve(items.size());
        for (const ISolutionInfo* item : items)
            if (item != nullptr && Passes(keep, *item))
                group.items.push_back(list_item_copy(*item));
        list.push_back(std::move(group));
    }
    return list;
}

void release_arr_info_copy(KVPHGroupedList& list)
{
    list.clear();
}

KVPHGroupedList CopyGroups(const IPHItemsManager* collection, const KVPHItemFilter& keep)
{
    if (collection == nullptr)
        return KVPHGroupedList();
    // The collection's lock comes before the area list's; the mutex is recursive, so
    // getGallerineList can call this while it already holds the catalogue's lock.
    std::lock_guard<std::recursive_mutex> lock(collection->Io_mutex());
    AreaListLock areaLock;
    return make_arr_info_copy(collection->GetGroupedAndSortedProducts(), keep);
}

std::unique_ptr<ISolutionInfo> CopyArea(const CJXString& identifier)
{
    AreaListLock areaLock;
    const ISolutionInfo* area = IAreaManager::GetInstance()->GetAreaByIdentifier(identifier);
    return area ? sol_info_copy(area) : nullptr;
}

// The stand-in for an area while the area list cannot be read; null
// otherwise.
std::unique_ptr<ISolutionInfo> CopyStandInArea(const CJXString& identifier)
{
    AreaListLock areaLock;
    const ISolutionInfo* area = IAreaManager::GetInstance()->GetStandInArea(identifier);
    return area ? sol_info_copy(area) : nullptr;
}

bool getProductsList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    IAreaManager::GetInstance()->Update();
    KVPHGroup group;
    // The group is made even when the area list lacks the suite area: it
    // then has the area's stand-in while the list cannot be read, and an
    // empty area record otherwise.
    group.area = CopyArea(kSuiteArea);
    if (!group.area)
        group.area = CopyStandInArea(kSuiteArea);
    if (!group.area)
        group.area = sol_info_copy(nullptr);
    if (IPHItemsManager* catalogue = Catalogue()) {
        std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
        const unsigned long count = catalogue->GetProductsCount();
        for (unsigned long i = 0; i < count; ++i) {
            const ISolutionInfo* item = catalogue->GetProductByIdx(i);
            // Only items typed "Product" are listed, in catalogue index order, all in the single
            // suite group, which is appended even when no item passes.
            if (item != nullptr && item->type == L"Product" && Passes(keep, *item))
                group.items.push_back(list_item_copy(*item));
        }
    }
    list.push_back(std::move(group));
    return true;
}

bool getGallerineList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    // The installed groups are copied and their lock released before the catalogue is locked, so
    // the two collection locks are never held together.
    const KVPHGroupedList installed = CopyGroups(Installed(), keep);
    IPHItemsManager* catalogue = Catalogue();
    if (catalogue != nullptr) {
        CJXString key; // one buffer for every look-up
        std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
        // The catalogue lock stays held over this copy and the look-ups below, so both see the
        // same catalogue.
        KVPHGroupedList groups = CopyGroups(catalogue, keep);
        for (KVPHGroup& group : groups) {
            // An installed item joins the catalogue group of its area only when the catalogue no
            // longer holds it, and an installed area with no catalogue group is not shown. E.g.
            // catalogue area A [x] and installed A [x, y], with y gone from the catalogue, give A
            // [x, y].
            const KVPHGroup* installedGroup = FirstGroupOfArea(installed, AreaIdentifier(group));
            if (installedGroup == nullptr)
                continue;
            for (const KVPHListItem& item : installedGroup->items)
                if (catalogue->GetProductByIdentifier(key = item.identifier.c_str()) == nullptr)
                    group.items.push_back(item);
        }
        std::move(groups.begin(), groups.end(), std::back_inserter(list));
    }
    removeProductArea(list);
    return true;
}

bool getListByReqCode(const CJXString& code, KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    // Only the items that require the code are copied.
    auto requiresCode = [&](const ISolutionInfo& item) { return RequiresCode(item, code) && Passes(keep, item); };
    KVPHGroupedList installed;
    std::optional<KVPHListItem> host;
    // The host is the record whose identifier equals the code. The installed record is preferred,
    // and the catalogue is only searched when none is installed or the installed one fails the
    // filter.
    if (IPHItemsManager* collection = Installed()) {
        std::lock_guard<std::recursive_mutex> lock(collection->Io_mutex());
        installed = CopyGroups(collection, requiresCode);
        if (const ISolutionInfo* record = collection->GetProductByIdentifier(code); record && Passes(keep, *record))
            host = list_item_copy(*record);
    }
    KVPHGroupedList catalogueGroups;
    if (IPHItemsManager* catalogue = Catalogue()) {
        std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
        catalogueGroups = CopyGroups(catalogue, requiresCode);
        if (!host)
            if (const ISolutionInfo* record = catalogue->GetProductByIdentifier(code); record && Passes(keep, *record))
                host = list_item_copy(*record);
    }
    if (host) {
        std::unique_ptr<ISolutionInfo> suite = CopyArea(kSuiteArea);
        if (!suite)
            suite = CopyArea(kSuiteArea2);
        if (!suite)
            suite = CopyStandInArea(kSuiteArea);
        if (suite) {
            KVPHGroup group;
            group.area = std::move(suite);
            group.items.push_back(std::move(*host));
            list.push_back(std::move(group));
        }
    }
    // Each catalogue group keeps its items and gains, by identifier, the installed items of the
    // same area it lacks. Groups left empty are dropped, and installed areas with no catalogue
    // group are not listed. E.g. catalogue [a] and installed [a, b] give [a, b].
    for (KVPHGroup& catalogueGroup : catalogueGroups) {
        KVPHGroup group;
        group.items = std::move(catalogueGroup.items);
        if (const KVPHGroup* installedGroup = FirstGroupOfArea(installed, AreaIdentifier(catalogueGroup))) {
            for (const KVPHListItem& item : installedGroup->items) {
                const bool listed = std::any_of(group.items.begin(), group.items.end(),
                                                [&](const KVPHListItem& other) { return other.identifier == item.identifier; });
                if (!listed)
                    group.items.push_back(item);
            }
        }
        if (!group.items.empty()) {
            group.area = std::move(catalogueGroup.area);
            list.push_back(std::move(group));
        }
    }
    return true;
}

bool getDiagramHostList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    return getListByReqCode(CJXString(L"KVORV"), list, keep);
}

bool getLumetHostList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    return getListByReqCode(CJXString(L"KVLUM"), list, keep);
}

bool getProjectHostList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    return getListByReqCode(CJXString(L"KVSAN"), list, keep);
}

bool getUpdatesList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    // Installed items are copied first; the catalogue lock is then held while each item is checked
    // against it.
    KVPHGroupedList installed = CopyGroups(Installed(), keep);
    IPHItemsManager* catalogue = Catalogue();
    // With no catalogue nothing is appended, yet the answer is still true.
    if (catalogue == nullptr)
        return true;
    std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
    for (KVPHGroup& group : installed) {
        // An item stays only when the catalogue holds it with a higher version: installed 1.0
        // against catalogue 1.2 stays; 1.2 against 1.2, or 1.3 against 1.2, goes. Groups emptied
        // by this check are not appended.
        std::erase_if(group.items, [&](const KVPHListItem& item) {
            return SEqualVersion(*catalogue, item) || SNotAvailable(*catalogue, item) ||
                   SGreaterVersion(*catalogue, item);
        });
        if (!group.items.empty())
            list.push_back(std::move(group));
    }
    return true;
}

bool getInstalledList(KVPHGroupedList& list, const KVPHItemFilter& keep)
{
    KVPHGroupedList installed = CopyGroups(Installed(), keep);
    std::move(installed.begin(), installed.end(), std::back_inserter(list));
    removeProductArea(list);
    return true;
}

void removeProductArea(KVPHGroupedList& list)
{
    // Groups are removed from the whole list, including groups the caller put in before.
    std::erase_if(list, [](const KVPHGroup& group) {
        const CJXString& area = AreaIdentifier(group);
        return area == kSuiteArea || area == kSuiteArea2;
    });
}

CJXString release_level(const CJXString& identifier)
{
    return IPHCategoryManager::GetInstance()->GetLabelByIdentifier(identifier);
}

bool SNotAvailable(const IPHItemsManager& catalogue, const KVPHListItem& item)
{
    return catalogue.GetProductByIdentifier(item.identifier.c_str()) == nullptr;
}

bool SEqualVersion(const IPHItemsManager& catalogue, const KVPHListItem& item)
{
    const ISolutionInfo* offered = catalogue.GetProductByIdentifier(item.identifier.c_str());
    // The version compared is the one copied into the row, so for these predicates to compare
    // installed against offered, the rows must be copied from installed records.
    return offered != nullptr && offered->version == item.version;
}

bool SGreaterVersion(const IPHItemsManager& catalogue, const KVPHListItem& item)
{
    const ISolutionInfo* offered = catalogue.GetProductByIdentifier(item.identifier.c_str());
    return offered != nullptr && item.version > offered->version;
}
