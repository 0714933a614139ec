#pragma once

// The category table: item identifier to category and label (the release
// level shown next to a version), read from "Categories.phdx" in the product
// folder.

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXString.h"
#include "Jovix/JXTextPool.h"
#include "Model/SharedFiles.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Packhall {

class IPHCategoryManager {
public:
    virtual ~IPHCategoryManager() = default;
    // The category of an item, or the empty text.
    virtual CJXString GetCategoryByIdentifier(const CJXString& identifier) = 0;
    // The label of an item, or the empty text.
    virtual CJXString GetLabelByIdentifier(const CJXString& identifier) = 0;
    // Reads the table file again.
    virtual void Update() = 0;

    static IPHCategoryManager* GetInstance();
};

class CPHCategoryManager : public IPHCategoryManager, public IJXDirectoryWatcherCallbackTarget {
public:
    CPHCategoryManager();

    CJXString GetCategoryByIdentifier(const CJXString& identifier) override;
    CJXString GetLabelByIdentifier(const CJXString& identifier) override;
    void Update() override;
    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;

    // Item identifier to category and label. A list of 100,000 items is a
    // table of 100,000 entries, so its texts are held in UTF-8, each once
    // (the categories and labels are a few texts many entries share), and
    // an entry is three numbers: each of the system's strings would take a
    // quarter of a kilobyte however short its text. Hashed: a list page asks
    // for the label of each of its rows.
    struct STable {
        CJXTextPool codes;                                          // by entry
        CJXTextPool texts;                                          // categories and labels
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // by code: category and label
    };

private:
    STable categories;
    // A digest of the bytes the table was last made from: a list page has
    // the table read again for every request, and equal bytes give the same
    // table, so only a changed file is parsed again.
    std::string loadedDigest;
    // The version of the file (time, size, identity) read last: an unchanged
    // file is not read again, and one refused (too large, not a plain file,
    // not a category list) is refused once.
    SharedFileVersion triedStamp;
    bool tried = false;
    std::mutex categoriesMutex;
};

} // namespace Packhall
