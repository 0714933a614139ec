#pragma once

// The area list: the top-level groups of the catalogue, read from the
// product folder's "AreaList.phdx" when it changed.
//
// Any member of the product's group may put something else at that name (a
// FIFO, a folder, a link, a file that is no area list). The list then keeps
// the areas it read last, says once per version of the entry why it was not
// read, and stands in for each area it lacks with a record of the area's
// code (GetStandInArea), so that the catalogue's items are still listed
// while the list cannot be read.

#include "Jovix/JXString.h"
#include "Model/PHItemsManager.h"

#include <map>
#include <memory>

namespace Packhall {

class IAreaManager {
public:
    virtual ~IAreaManager() = default;
    virtual unsigned int GetAreasCount() const = 0;
    // The i-th area in order-value order, or null.
    virtual const ISolutionInfo* GetAreaByIdx(unsigned int index) const = 0;
    // The area with that code, or null.
    virtual const ISolutionInfo* GetAreaByIdentifier(const CJXString& identifier) const = 0;
    // Reads the area list file again when it changed.
    virtual void Update() = 0;
    // While the area list file is there but cannot be read (as of the last
    // Update), a record that stands in for an area the list lacks: the code
    // as identifier and title, after every listed area in the order. Null
    // otherwise, for an area the list holds and for the empty code.
    //
    // Every area record, a stand-in as well as one of the list, is valid
    // only while the caller holds the list's lock (Io_mutex() of the item
    // collection below): an Update that reads a list frees them all.
    virtual const ISolutionInfo* GetStandInArea(const CJXString& identifier) = 0;

    static IAreaManager* GetInstance();
};

class CAreaManager : public IAreaManager, public CPHItemsManager {
public:
    CAreaManager();

    unsigned int GetAreasCount() const override;
    const ISolutionInfo* GetAreaByIdx(unsigned int index) const override;
    const ISolutionInfo* GetAreaByIdentifier(const CJXString& identifier) const override;
    void Update() override;
    const ISolutionInfo* GetStandInArea(const CJXString& identifier) override;

private:
    // The version of the area list file loaded last, and the one tried last:
    // a file refused (too large, not a plain file) is tried again only
    // once it changed, so the refusal is said once.
    FileStamp loadedStamp;
    bool loaded = false;
    FileStamp triedStamp;
    bool tried = false;
    // The last Update found an entry at the list's name that it could not
    // read (or could not reach its folder: `folderError` says why, so that
    // this is said once too).
    bool unreadable = false;
    int folderError = 0;
    // The stand-in records handed out while the list cannot be read, by
    // code; dropped when a list is read.
    std::map<CJXString, std::unique_ptr<ISolutionInfo>> standIns;
};

} // namespace Packhall
