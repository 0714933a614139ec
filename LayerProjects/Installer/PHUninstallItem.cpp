#include "LayerProjects/Installer/PHUninstallItem.h"

#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/Installer/PHHostCommands.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/DocumentXml.h"
#include "Model/PHItemsManager.h"

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

EStep_t UninstallItem(const fs::path& descriptor)
{
    // The code is the file name cut at its first ".phdx".
    std::string name = descriptor.filename().string();
    if (std::string::size_type cut = name.find(".phdx"); cut != std::string::npos)
        name.erase(cut);
    const CJXString code = CJXString::FromUTF8String(name.c_str());

    boost::system::error_code ec;
    if (!fs::exists(descriptor, ec))
        return EStep_t::NoWork;

    CJXString area;
    std::vector<IAApplicationEnum> hosts;
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(descriptor));
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    const IJX_XMLNode* downloads =
        root && root->GetName() == DocumentXml::sRootNodeName ? root->FindFirstNode(DocumentXml::sDownloadsNodeName) : nullptr;
    for (unsigned i = 0; downloads && i < downloads->GetNodeCount(); ++i) {
        const IJX_XMLNode* item = downloads->GetNode(i);
        if (item->GetName() != DocumentXml::sDownloadItemNodeName)
            continue;
        CJXString itemCode;
        if (item->GetAttribute(DocumentXml::sCodeAttributeName, itemCode) && itemCode == code)
            item->GetAttribute(DocumentXml::sAreaAttributeName, area);
        GetReqApps(item->FindFirstNode(DocumentXml::sRequirementsNode), hosts);
    }

    fs::remove(descriptor, ec);
    if (ec)
        return EStep_t::Failed;
    if (!IsSafePathComponent(area) || !IsSafePathComponent(code))
        return EStep_t::NoWork;

    const fs::path content = GetContentFolder();
    if (content.empty())
        return EStep_t::NoWork;
    const fs::path folder = content / StringToPath(area) / name;
    fs::remove_all(folder, ec);
    if (ec)
        return EStep_t::Failed;
    for (IAApplicationEnum host : hosts) {
        SendSolutionDidUnInstalledCommand(host, folder);
        InstallerSleep(1);
    }
    return EStep_t::Handled;
}

bool uninstallItemWithPhdxFile(const fs::path& descriptor)
{
    return UninstallItem(descriptor) == EStep_t::Handled;
}

} // namespace Packhall
