// The page's questions about single catalogue items, and its request to check
// for updates now.
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentLists.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHDescriptionHtml.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHItemManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <optional>
#include <set>

using namespace Packhall;

namespace {

// Calls read with the collection's record of the identifier (or null) while
// the collection's lock is held, so that the record cannot go away meanwhile.
template <class Read>
auto WithRecord(int collection, const CJXString& identifier, Read read) -> decltype(read(nullptr))
{
    // When the collection type has no manager, read is still called, with null, so each caller's
    // own null branch gives the answer for a missing record.
    IPHItemsManager* items = KVPHItemManager::getItemsManager(collection);
    if (items == nullptr)
        return read(nullptr);
    // The record pointer is only looked at while this lock is held, so read has to return copies,
    // not pointers into the record.
    std::lock_guard<std::recursive_mutex> lock(items->Io_mutex());
    return read(items->GetProductByIdentifier(identifier));
}

// The catalogue and installed wrappers differ only in the collection type. Callers such as
// needUpdateLocked and need_install_product use them one after the other, so at most one
// collection lock is held at a time.
template <class Read>
auto WithCatalogueRecord(const CJXString& identifier, Read read)
{
    return WithRecord(KVPHItemManager::TypeAvailable, identifier, read);
}

template <class Read>
auto WithInstalledRecord(const CJXString& identifier, Read read)
{
    return WithRecord(KVPHItemManager::TypeInstalled, identifier, read);
}

// Returns the version by value, so it outlives the lock WithRecord holds; given a missing record,
// it answers nullopt.
std::optional<CVersion> VersionOf(const ISolutionInfo* record)
{
    return record ? std::optional<CVersion>(record->version) : std::nullopt;
}

// A version compares equal to itself only when it is valid.
bool IsValid(const CVersion& version)
{
    return version == version;
}

// The requirement of the catalogue record, copied; none when either is
// missing.
std::optional<ISolutionInfo::ReqItem> CatalogueRequirement(const std::string& code, const std::string& identifier)
{
    // The requirement is copied inside the lock because GetReqItemByCode points into the record;
    // the callers then read its name and version from the copy.
    return WithCatalogueRecord(KVPHWide(identifier), [&](const ISolutionInfo* record) {
        const ISolutionInfo::ReqItem* requirement = record ? record->GetReqItemByCode(KVPHWide(code)) : nullptr;
        return requirement ? std::optional<ISolutionInfo::ReqItem>(*requirement) : std::nullopt;
    });
}

} // namespace

// Called with generatorLock already held; true exactly when the installed collection has a record
// for the identifier.
bool KVPHContentListGenerator::isInstalledLocked(const CJXString& identifier)
{
    return WithInstalledRecord(identifier, [](const ISolutionInfo* record) { return record != nullptr; });
}

bool KVPHContentListGenerator::isInstalled(const std::string& identifier)
{
    // generatorLock is a plain std::mutex, so a method holding it must call the Locked variants,
    // never another public query that takes it again.
    std::lock_guard<std::mutex> lock(generatorLock);
    return isInstalledLocked(KVPHWide(identifier));
}

bool KVPHContentListGenerator::needUpdateLocked(const CJXString& identifier)
{
    // The installed version is read, and its lock released, before the catalogue is locked. An
    // item that is not installed never needs an update.
    const std::optional<CVersion> installed = WithInstalledRecord(identifier, VersionOf);
    if (!installed)
        return false;
    const std::optional<CVersion> offered = WithCatalogueRecord(identifier, VersionOf);
    // True only when both versions exist and the installed one is lower: installed 1.0 with
    // offered 1.2 gives true. A catalogue that lacks the item, or offers the same version, gives
    // false.
    return offered && *installed < *offered;
}

bool KVPHContentListGenerator::needUpdate(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    return needUpdateLocked(KVPHWide(identifier));
}

bool KVPHContentListGenerator::needUpdateToVer(const std::string& identifier, const std::string& version)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    const std::optional<CVersion> installed = WithInstalledRecord(KVPHWide(identifier), VersionOf);
    // Unlike needUpdate, an item that is not installed counts as needing the version, and the
    // catalogue is not consulted: installed 2.0 against "2.1" gives true, against "2.0" false.
    return !installed || *installed < CVersion(KVPHWide(version));
}

bool KVPHContentListGenerator::isFree(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    return WithCatalogueRecord(KVPHWide(identifier), [](const ISolutionInfo* record) {
        // An identifier the catalogue does not hold counts as free.
        return record == nullptr || record->IsFree();
    });
}

bool KVPHContentListGenerator::need_install_product(const std::string& code, const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    auto needs = [&](const ISolutionInfo* record) {
        return record != nullptr && record->GetReqItemByCode(KVPHWide(code)) != nullptr;
    };
    // The catalogue is asked first. The installed collection is only locked when the catalogue
    // record is missing or lacks the code, and each look-up runs under its own lock.
    return WithCatalogueRecord(KVPHWide(identifier), needs) || WithInstalledRecord(KVPHWide(identifier), needs);
}

std::string KVPHContentListGenerator::product_requirements_name(const std::string& code, const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    const auto requirement = CatalogueRequirement(code, identifier);
    // Requirements come from the catalogue record only; a missing record or code gives an empty
    // string here and in the _ver and _text variants.
    return requirement ? JXUtf8(requirement->name) : std::string();
}

std::string KVPHContentListGenerator::product_requirements_ver(const std::string& code, const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    const auto requirement = CatalogueRequirement(code, identifier);
    return requirement ? JXUtf8(requirement->version) : std::string();
}

std::string KVPHContentListGenerator::product_requirements_text(const std::string& code, const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    const auto requirement = CatalogueRequirement(code, identifier);
    if (!requirement)
        return std::string();
    // Built only when the record and the requirement both exist; the name and the version are
    // converted separately and joined with fixed English words.
    return JXUtf8(requirement->name) + " v. " + JXUtf8(requirement->version) + " or  later";
}

std::string KVPHContentListGenerator::product_version(const std::string& identifier, bool installedWanted)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    const CJXString id = KVPHWide(identifier);
    std::string prefix = "Version ";
    std::optional<CVersion> version = WithCatalogueRecord(id, VersionOf);
    // installedWanted forces the installed record even when the catalogue has one. Otherwise the
    // installed version is only a fallback for items the catalogue lacks, and the prefix tells the
    // page which version it is.
    if (!version || installedWanted) {
        prefix = "Installed version ";
        version = WithInstalledRecord(id, VersionOf);
    }
    // A missing or invalid version gives an empty string. Otherwise, e.g., version text "2.1" with
    // label "Beta" gives "Version 2.1 Beta".
    if (!version || !IsValid(*version))
        return std::string();
    return prefix + JXUtf8(version->ToString()) + " " + JXUtf8(release_level(id));
}

std::string KVPHContentListGenerator::product_price(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    // The price and its comment are copied as text; an item missing from the catalogue gives an
    // empty string for both.
    return WithCatalogueRecord(KVPHWide(identifier), [](const ISolutionInfo* record) {
        return record ? JXUtf8(record->price) : std::string();
    });
}

std::string KVPHContentListGenerator::product_price_comment(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    return WithCatalogueRecord(KVPHWide(identifier), [](const ISolutionInfo* record) {
        return record ? JXUtf8(record->priceComment) : std::string();
    });
}

std::string KVPHContentListGenerator::GetAreaDescription(const std::string& area)
{
    std::lock_guard<std::mutex> lock(generatorLock);
    // The text comes from the server: it reaches the page as an item's
    // description does, never as markup of its own.
    const std::unique_ptr<ISolutionInfo> record = CopyArea(KVPHWide(area));
    // A missing area gives an empty string. XHTML descriptions are sanitized, and any other type
    // is escaped as plain text.
    return record ? KVPHDescriptionHtml(record->description, record->descriptionType) : std::string();
}

int KVPHContentListGenerator::updates_count()
{
    std::lock_guard<std::mutex> lock(generatorLock);
    // The identifiers are copied out under the installed lock, which is released before
    // needUpdateLocked locks each collection in turn, so the installed and catalogue locks are
    // never held together.
    std::vector<CJXString> identifiers;
    if (IPHItemsManager* installed = KVPHItemManager::getItemsManager(KVPHItemManager::TypeInstalled)) {
        std::lock_guard<std::recursive_mutex> installedLock(installed->Io_mutex());
        const unsigned long count = installed->GetProductsCount();
        for (unsigned long i = 0; i < count; ++i)
            if (const ISolutionInfo* record = installed->GetProductByIdx(i))
                identifiers.push_back(record->identifier);
    }
    int updates = 0;
    // Records with an empty identifier are skipped; every other installed record counts once when
    // the catalogue offers a newer version.
    for (const CJXString& identifier : identifiers)
        if (!identifier.IsEmpty() && needUpdateLocked(identifier))
            ++updates;
    return updates;
}

int KVPHContentListGenerator::get_unvisited_count(const std::vector<std::string>& arguments)
{
    // No generatorLock here: isInstalled takes it once for each identifier, and a std::mutex
    // already held by this thread could not be taken again.
    KVPHGroupedList list;
    getGallerineList(list);
    // The first argument is skipped and the rest are the visited identifiers, so {"x", "a", "b"}
    // marks a and b as visited; no arguments means none are visited.
    const std::set<std::string> visited(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    // A set, so an identifier listed under several areas is counted only once.
    std::set<std::string> candidates;
    for (const KVPHGroup& group : list)
        for (const KVPHListItem& item : group.items)
            candidates.insert(item.identifierUtf8);
    int unvisited = 0;
    for (const std::string& identifier : candidates)
        if (visited.count(identifier) == 0 && !isInstalled(identifier))
            ++unvisited;
    return unvisited;
}

std::string KVPHContentListGenerator::get_gallerine_list()
{
    KVPHGroupedList list;
    getGallerineList(list);
    // Identifiers in list order, comma-separated, with duplicates kept: groups [a, b] and [c] give
    // "a,b,c".
    std::string joined;
    for (const KVPHGroup& group : list)
        for (const KVPHListItem& item : group.items) {
            if (!joined.empty())
                joined += ',';
            joined += item.identifierUtf8;
        }
    return joined;
}

void KVPHContentListGenerator::OnUpdate()
{
    // What to tell the user is decided under the lock; the modal message is
    // shown after it is released, so that the page's queries on the IO worker
    // are not held up while the user reads it.
    enum { Nothing, Offline, NoAccount, NotStarted } message = Nothing;
    {
        std::lock_guard<std::mutex> lock(generatorLock);
        // Set before the preferences check, so it is recorded even when there are no preferences
        // and the function returns without running any page script.
        updateRequested = true;
        IPreferencesManager* preferences = IPreferencesManager::GetInstance();
        if (preferences == nullptr)
            return;
        // The preferences are reloaded so the choice below is made on freshly loaded values.
        preferences->TryLoadPreferences();
        if (preferences->GetCheckupTimeInterval() == IPreferencesManager::timeOfflineInterval) {
            message = Offline;
        } else if (preferences->GetSHelpDeskId().IsEmpty()) {
            message = NoAccount;
        } else {
            // Both stored times are set to negative infinity, earlier than any real time, and
            // saved before the checker process is started.
            const boost::posix_time::ptime never(boost::posix_time::neg_infin);
            preferences->SetProductsCheckupServerTime(never);
            preferences->SetLastUpdateBalloonTime(never);
            preferences->SavePreferences();
            // The checker is started with an empty argument string; only a failed start is
            // reported to the page.
            if (!RunApplication(PathManager::GetUpdateChecketModulePath(), CJXString()))
                message = NotStarted;
        }
    }
    // Only a check that ran can say that nothing is new: when none was made
    // the page's check ends with the reason.
    if (message == Offline) {
        ShowOfflineModeMessage();
        RunPageScript("OnUpdate_NotMade('Packhall is in offline mode.');");
    } else if (message == NoAccount) {
        ShowConnectToAccountMessage_CheckForUpd();
        // After giving the reason, this script also issues parseCommand with KVPH_ACCOUNT.
        RunPageScript("OnUpdate_NotMade('Connect your Kestrova account to check for updates.');"
                      " parseCommand('KVPH_ACCOUNT');");
    } else if (message == NotStarted) {
        RunPageScript("OnUpdate_NotMade('The update checker could not be started.');");
    }
}
