#include "Model/AreaManager.h"

#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"

#include <memory>

namespace Packhall {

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
    const boost::filesystem::path file = PathManager::ReadableListPath(PathManager::GetAreaListFilePath());
    if (file.empty())
        return;
    FileStamp stamp;
    if (!GetFileStamp(file, stamp))
        return; // no list yet, or it vanished: the areas loaded before stay
    if ((loaded && stamp == loadedStamp) || (tried && stamp == triedStamp))
        return;
    triedStamp = stamp;
    tried = true;
    const std::unique_ptr<IJX_XMLDocument> document = ReadSharedDocument(file, SSharedFileLimits::kList);
    if (!document)
        return;
    if (TryLoadFromPhdx(document.get(), false, false)) {
        loadedStamp = stamp;
        loaded = true;
    }
}

} // namespace Packhall
