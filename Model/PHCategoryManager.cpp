#include "Model/PHCategoryManager.h"

#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace Packhall {

namespace fs = boost::filesystem;

IPHCategoryManager* IPHCategoryManager::GetInstance()
{
    static CPHCategoryManager instance;
    return &instance;
}

CPHCategoryManager::CPHCategoryManager()
{
    Update();
}

CJXString CPHCategoryManager::GetCategoryByIdentifier(const CJXString& identifier)
{
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const auto it = categories.find(identifier);
    return it == categories.end() ? CJXString() : it->second.first;
}

CJXString CPHCategoryManager::GetLabelByIdentifier(const CJXString& identifier)
{
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const auto it = categories.find(identifier);
    return it == categories.end() ? CJXString() : it->second.second;
}

void CPHCategoryManager::Update()
{
    std::lock_guard<std::mutex> lock(categoriesMutex);
    const fs::path file = PathManager::ReadableListPath(PathManager::GetCategoryListPath());
    if (file.empty())
        return;
    // The file as it is, a link not followed, read through its folder.
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
    const std::string name = file.filename().string();
    const std::optional<struct stat> status = folder.Status(name);
    if (!status)
        return; // the table keeps its entries
    const auto stamp = std::make_tuple(static_cast<std::int64_t>(status->st_mtim.tv_sec),
                                       static_cast<std::int64_t>(status->st_mtim.tv_nsec),
                                       static_cast<std::int64_t>(status->st_size),
                                       static_cast<std::uint64_t>(status->st_dev),
                                       static_cast<std::uint64_t>(status->st_ino));
    if (tried && stamp == triedStamp)
        return;
    triedStamp = stamp;
    tried = true;
    std::string bytes;
    if (!ReadSharedFile(folder, name, SSharedFileLimits::kCategoryList, bytes) || bytes.empty())
        return; // the table keeps its entries
    if (loaded && bytes == loadedBytes)
        return;
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithBytes(bytes));
    if (!document) {
        // The table keeps its entries; said once for this version of the file.
        JXLog(EJXLogLevel::Notice, "%s not read: it is no category list (not well-formed)",
              JXLoggable(file.string()).c_str());
        return;
    }
    loadedBytes = std::move(bytes);
    loaded = true;

    categories.clear();
    const IJX_XMLNode* root = document->GetRootNode();
    if (!root)
        return;
    const IJX_XMLNode* list = nullptr;
    for (unsigned i = 0, n = root->GetNodeCount(); i < n && !list; ++i) {
        const IJX_XMLNode* child = root->GetNode(i);
        if (child && child->GetName() == DocumentXml::sCategoryListNodeName)
            list = child;
    }
    if (!list)
        return;
    for (unsigned i = 0, n = list->GetNodeCount(); i < n; ++i) {
        const IJX_XMLNode* entry = list->GetNode(i);
        if (!entry || !(entry->GetName() == DocumentXml::sDownloadItemNodeName))
            continue;
        CJXString code;
        if (!entry->GetAttribute(DocumentXml::sCodeAttributeName, code))
            continue;
        CJXString category;
        CJXString label;
        if (!entry->GetAttribute(DocumentXml::sCategoryAttributeNodeName, category))
            category.Clear();
        if (!entry->GetAttribute(DocumentXml::sLabelAttributeNodeName, label))
            label.Clear();
        categories[code] = std::make_pair(category, label);
    }
}

void CPHCategoryManager::OnDirectoryChange(const IJXDirectoryWatcher*)
{
    Update();
}

} // namespace Packhall
