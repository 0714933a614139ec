#include "Model/PHCategoryManager.h"

#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>
#include <memory>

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
    const fs::path file = PathManager::GetCategoryListPath();
    if (file.empty())
        return;
    boost::system::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    const boost::uintmax_t size = fs::file_size(file, ec);
    if (ec || size == 0)
        return;
    std::string bytes;
    {
        std::ifstream in(file.string(), std::ios::binary);
        if (!in.is_open())
            return; // the table keeps its entries
        std::ostringstream content;
        content << in.rdbuf();
        bytes = std::move(content).str();
    }
    if (loaded && bytes == loadedBytes)
        return;
    CJXMemoryFileReadWriteAccessor accessor;
    {
        CJXStreamWriteSession session(accessor);
        if (!session.IsValid() || session.WriteBuffer(bytes.data(), bytes.size()) != bytes.size())
            return;
    }
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfStream(accessor));
    if (!document)
        return; // the table keeps its entries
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
