#include "Model/AreaManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace Packhall {

namespace fs = boost::filesystem;

IAreaManager* IAreaManager::GetInstance()
{
    static CAreaManager instance;
    return &instance;
}

CAreaManager::CAreaManager()
    : CPHItemsManager(ProductTypeAll, DocumentXml::sAreaListNodeName, DocumentXml::sAreaItemNodeName)
{
    Update();
}

unsigned int CAreaManager::GetAreasCount() const
{
    return static_cast<unsigned int>(GetProductsCount());
}

const ISolutionInfo* CAreaManager::GetAreaByIdx(unsigned int index) const
{
    return GetProductByIdx(index);
}

const ISolutionInfo* CAreaManager::GetAreaByIdentifier(const CJXString& identifier) const
{
    return GetProductByIdentifier(identifier);
}

void CAreaManager::Update()
{
    std::lock_guard<std::recursive_mutex> lock(Io_mutex());
    const fs::path file = PathManager::ReadableListPath(PathManager::GetAreaListFilePath());
    if (file.empty())
        return;
    // The entry as it is, a link not followed, looked at and read through its
    // folder; a FIFO is refused at once, never waited on.
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
    const int folderOpenError = folder.IsOpen() ? 0 : errno;
    const std::string name = file.filename().string();
    const std::optional<struct stat> status = folder.Status(name);
    if (!status) {
        const int error = folder.IsOpen() ? errno : folderOpenError;
        if (error == ENOENT) {
            unreadable = false; // no list yet, or it vanished: the areas loaded before stay
            return;
        }
        if (error != folderError)
            JXLog(EJXLogLevel::Notice, "%s not read: %s", JXLoggable(file.string()).c_str(),
                  JXRefusalText(error).c_str());
        folderError = error;
        unreadable = true;
        return;
    }
    folderError = 0;
    const FileStamp stamp = StampOf(*status);
    if (loaded && stamp == loadedStamp) {
        unreadable = false;
        return;
    }
    if (tried && stamp == triedStamp)
        return; // refused before, and said then
    triedStamp = stamp;
    tried = true;
    std::string bytes;
    if (!ReadSharedFile(folder, name, SSharedFileLimits::kAreaList, bytes)) {
        // Said by the reader, unless the entry went meanwhile.
        unreadable = errno != ENOENT;
        return;
    }
    // The tree of the document and the records of its areas are bounded:
    // a list of more areas than a catalogue has is refused before a record
    // is made.
    const std::uint64_t size = bytes.size();
    const bool loadedList = [&] {
        const std::unique_ptr<IJX_XMLDocument> document = ParseSharedDocument(bytes, SSharedFileLimits::kAreaList);
        std::string().swap(bytes);
        if (!document) {
            JXLog(EJXLogLevel::Notice,
                  "%s not read: it is not well-formed, is shaped as no area list is (too many attributes on one "
                  "element or different names, declarations of its own), or holds more than %zu elements, more than "
                  "any real area list",
                  JXLoggable(file.string()).c_str(), SSharedFileLimits::ElementsOf(SSharedFileLimits::kAreaList));
            return false;
        }
        if (const std::size_t areas = ItemCountOf(document.get()); areas > SSharedFileLimits::kAreas) {
            JXLog(EJXLogLevel::Notice, "%s not read: it holds %zu areas, more than the %zu of any real area list",
                  JXLoggable(file.string()).c_str(), areas, SSharedFileLimits::kAreas);
            return false;
        }
        if (!TryLoadFromPhdx(document.get(), false, false)) {
            JXLog(EJXLogLevel::Notice, "%s not read: it is no area list (a PackhallDocument with an AreaList)",
                  JXLoggable(file.string()).c_str());
            return false;
        }
        return true;
    }();
    GiveBackMemoryOfReading(size);
    if (!loadedList) {
        unreadable = true;
        return;
    }
    loadedStamp = stamp;
    loaded = true;
    unreadable = false;
    // The records of the list read before and the stand-ins go now. Nothing
    // else holds one past this lock, which the whole of this update holds:
    // the collections group their items under it (from the update to the
    // sort by order), and the window copies the records it shows under it
    // before it lets go; no other part of any program looks areas up. So
    // neither another thread nor a caller up this thread's stack uses a
    // record freed here.
    standIns.clear();
}

const ISolutionInfo* CAreaManager::GetStandInArea(const CJXString& identifier)
{
    std::lock_guard<std::recursive_mutex> lock(Io_mutex());
    if (!unreadable || identifier.IsEmpty() || GetProductByIdentifier(identifier))
        return nullptr;
    std::unique_ptr<ISolutionInfo>& record = standIns[identifier];
    if (!record)
        record.reset(ISolutionInfo::Create(identifier, CVersion(), identifier, CJXString(),
                                           ISolutionInfo::DescriptionNone, CJXString(), CJXString(),
                                           std::numeric_limits<int>::max(), false, ISolutionInfo::ModeAuto, true,
                                           CJXString(), CJXString(), ISolutionInfo::Requirements_t()));
    return record.get();
}

} // namespace Packhall
