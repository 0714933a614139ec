#pragma once

// The category table: item identifier to category and label (the release
// level shown next to a version), read from "Categories.phdx" in the product
// folder.

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXString.h"

#include <mutex>
#include <string>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>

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

private:
    // Hashed: a list page asks for the label of each of its rows.
    std::unordered_map<CJXString, std::pair<CJXString, CJXString>> categories;
    // The bytes the table was last made from: a list page has the table read
    // again for every request, and equal bytes give the same table, so only a
    // changed file is parsed again.
    std::string loadedBytes;
    bool loaded = false;
    // The version of the file (time, size, identity) read last: an unchanged
    // file is not read again, and one refused (too large, not a plain file)
    // is refused once.
    std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t, std::uint64_t> triedStamp;
    bool tried = false;
    std::mutex categoriesMutex;
};

} // namespace Packhall
