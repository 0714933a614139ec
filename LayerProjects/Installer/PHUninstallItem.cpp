#include "LayerProjects/Installer/PHUninstallItem.h"

#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/Installer/PHHostCommands.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPlacement.h"
#include "Model/DocumentXml.h"
#include "Model/PHItemsManager.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"

#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace Packhall {

EStep_t UninstallItem(const fs::path& descriptor)
{
    // The code is the file name cut at its first ".phdx".
    const std::string fileName = descriptor.filename().string();
    std::string name = fileName;
    if (std::string::size_type cut = name.find(".phdx"); cut != std::string::npos)
        name.erase(cut);
    const CJXString code = CJXString::FromUTF8String(name.c_str());

    // Any member of the group may queue an uninstall: the descriptor is read
    // once, through the one way in. A link, FIFO, folder or second name put
    // in its place is left alone; a regular file that cannot be read as a
    // descriptor names no area, as one that does not parse.
    const CJXSharedFolder queue = CJXSharedFolder::Open(descriptor.parent_path());
    if (!queue.Status(fileName))
        return EStep_t::NoWork;
    std::string bytes;
    if (!queue.ReadFile(fileName, bytes, DescriptorRules(false))) {
        const int error = errno;
        LogRefused(queue, fileName, error);
        const std::optional<struct stat> st = queue.Status(fileName);
        if (!st || !S_ISREG(st->st_mode) || st->st_nlink != 1)
            return EStep_t::NoWork;
        bytes.clear();
    }

    CJXString area;
    std::vector<IAApplicationEnum> hosts;
    // Any member may have queued it: its tree is bounded as every shared
    // descriptor's.
    const std::unique_ptr<IJX_XMLDocument> document = ParseSharedDocument(bytes, SSharedFileLimits::kDescriptor);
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

    const auto dropDescriptor = [&] { return queue.Remove(fileName); };
    const CJXSharedFolder content = OpenContentFolder();
    if (!IsSafePathComponent(area) || !IsSafePathComponent(code) || !content.IsOpen())
        return dropDescriptor() ? EStep_t::NoWork : EStep_t::Failed;

    // The solution's folder is reached only through its area folder, which
    // is never followed when it is a link: a removal never leaves the
    // content folder.
    const std::string areaName = JXUtf8(area);
    const fs::path folder = content.Path() / areaName / name;
    const CJXSharedFolder areaFolder = content.Folder(areaName);
    if (const std::optional<struct stat> st = content.Status(areaName); st && !S_ISDIR(st->st_mode)) {
        InstallerLog("the area folder " + (content.Path() / areaName).string() + " of " + name
                     + " is not a folder (a symbolic link?); nothing of it is removed");
        return dropDescriptor() ? EStep_t::NoWork : EStep_t::Failed;
    } else if (st && !areaFolder.IsOpen()) {
        return EStep_t::Failed;
    }
    std::string reason;
    switch (RemoveSolution(areaFolder, name, dropDescriptor, reason)) {
    case ERemoval_t::Missing:
        if (!dropDescriptor())
            return EStep_t::Failed;
        break;
    case ERemoval_t::Refused:
        InstallerLog(reason + "; left alone");
        return dropDescriptor() ? EStep_t::NoWork : EStep_t::Failed;
    case ERemoval_t::Failed:
        InstallerLog("the uninstall of " + name + " stopped: " + reason);
        return EStep_t::Failed;
    case ERemoval_t::Incomplete:
        // The solution is uninstalled (its record is gone), so this is the
        // one run that can tell the user: later runs only remove what is
        // left once the block is lifted.
        InstallerLog("the uninstall of " + name + " left files behind: " + reason);
        ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed),
                          CJXString(L"Uninstallation incomplete."),
                          code + CJXString(L" was uninstalled, but some of its files could not be removed: ")
                              + CJXString::FromUTF8String(reason.c_str())
                              + CJXString(L". An administrator can remove them; Kestrova Packhall removes them "
                                          L"as soon as it can."));
        break;
    case ERemoval_t::Removed:
        break;
    }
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
