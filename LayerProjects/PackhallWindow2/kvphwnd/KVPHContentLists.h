#pragma once
// The lists of the left menu, copied out of the catalogue and the installed
// collection. Each builder appends groups to a list and answers true. Every
// builder copies while it holds one collection's lock and never holds the
// catalogue's and the installed collection's locks together. A builder given
// a filter copies only the items that pass it (a search copies only its
// matches rather than dropping thousands of copies afterwards); the list is
// then the one built without it, less the items that fail it.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHGroupedList.h"
#include "Model/PHItemsManager.h"

#include <functional>
#include <memory>

typedef std::function<bool(const Packhall::ISolutionInfo&)> KVPHItemFilter;

// A deep copy; a null source gives an empty record, and a copy that fails
// gives the placeholder record titled "##broken##".
std::unique_ptr<Packhall::ISolutionInfo> sol_info_copy(const Packhall::ISolutionInfo* source);
// The row of an item record (see KVPHGroupedList.h); a copy that fails gives
// the row titled "##broken##".
KVPHListItem list_item_copy(const Packhall::ISolutionInfo& source);
// Copies of a collection's groups, the items those that pass the filter (all
// without one); the caller holds the collection's lock.
KVPHGroupedList make_arr_info_copy(const Packhall::IPHItemsManager::GroupedProducts_t& groups,
                                   const KVPHItemFilter& keep = nullptr);
void release_arr_info_copy(KVPHGroupedList& list);

// The copied groups of a collection, taken under its lock.
KVPHGroupedList CopyGroups(const Packhall::IPHItemsManager* collection, const KVPHItemFilter& keep = nullptr);
// A copy of the area record of the area list, or null.
std::unique_ptr<Packhall::ISolutionInfo> CopyArea(const CJXString& identifier);

// Catalogue items of type "Product" under the suite area.
bool getProductsList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
// The catalogue by area, with installed items the catalogue no longer holds,
// without the suite areas.
bool getGallerineList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
// The host product and the solutions that require its code.
bool getListByReqCode(const CJXString& code, KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
bool getDiagramHostList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
bool getLumetHostList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
bool getProjectHostList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
// Installed items whose catalogue version is newer.
bool getUpdatesList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
// Installed items without the suite areas.
bool getInstalledList(KVPHGroupedList& list, const KVPHItemFilter& keep = nullptr);
// Drops the groups of the areas "AREA_KVTOLLACE" and "AREA_KVTOLLACE2".
void removeProductArea(KVPHGroupedList& list);

// The category label of an item, empty when it has none.
CJXString release_level(const CJXString& identifier);

// Predicates against the catalogue, whose lock the caller holds: the
// catalogue lacks the identifier; it holds it with an equal version; it holds
// it with a lower version than the item's.
bool SNotAvailable(const Packhall::IPHItemsManager& catalogue, const KVPHListItem& item);
bool SEqualVersion(const Packhall::IPHItemsManager& catalogue, const KVPHListItem& item);
bool SGreaterVersion(const Packhall::IPHItemsManager& catalogue, const KVPHListItem& item);
