#pragma once

// The area list: the top-level groups of the catalogue, read from the
// product folder's "AreaList.phdx" when it changed.

#include "Jovix/JXString.h"
#include "Model/PHItemsManager.h"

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

    static IAreaManager* GetInstance();
};

class CAreaManager : public IAreaManager, public CPHItemsManager {
public:
    CAreaManager();

    unsigned int GetAreasCount() const override;
    const ISolutionInfo* GetAreaByIdx(unsigned int index) const override;
    const ISolutionInfo* GetAreaByIdentifier(const CJXString& identifier) const override;
    void Update() override;

private:
    // The version of the area list file loaded last, and the one tried last:
    // a file refused (too large, not a plain file) is tried again only
    // once it changed, so the refusal is said once.
    FileStamp loadedStamp;
    bool loaded = false;
    FileStamp triedStamp;
    bool tried = false;
};

} // namespace Packhall
