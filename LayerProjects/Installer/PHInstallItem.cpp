#include "LayerProjects/Installer/PHInstallItem.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/Installer/PHHostCommands.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPackageArchive.h"
#include "LayerProjects/Installer/PHProductPackage.h"
#include "Model/DocumentXml.h"
#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// The first DownloadItem of the first Downloads element of an item
// document; null for another root or when either is missing.
IJX_XMLNode* FirstDownloadItem(IJX_XMLDocument* document)
{
    IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (!root || root->GetName() != DocumentXml::sRootNodeName)
        return nullptr;
    IJX_XMLNode* downloads = root->FindFirstNode(DocumentXml::sDownloadsNodeName);
    return downloads ? downloads->FindFirstNode(DocumentXml::sDownloadItemNodeName) : nullptr;
}

bool RemoveTree(const fs::path& entry)
{
    boost::system::error_code ec;
    fs::remove_all(entry, ec);
    return !ec;
}

bool IsInside(const fs::path& candidate, const fs::path& root)
{
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
        if (c == candidate.end() || *c != *r)
            return false;
    return true;
}

// Copies the tree below `source` (a folder inside `root`, both canonical)
// into the new folder `destination`; `chain` holds the folders being copied
// from the root down, so that a link back to one of them is not followed.
bool CopyTree(const fs::path& root, const fs::path& source, const fs::path& destination, std::vector<fs::path>& chain)
{
    boost::system::error_code ec;
    if (!fs::is_directory(source, ec)) {
        InstallerLog("Source directory " + source.string() + " does not exist or is not a directory.");
        return false;
    }
    if (fs::exists(fs::symlink_status(destination, ec))) {
        InstallerLog("Destination directory " + destination.string() + " already exists.");
        return false;
    }
    if (!fs::create_directory(destination, ec) || ec) {
        InstallerLog("Unable to create destination directory " + destination.string());
        return false;
    }
    chain.push_back(source);
    bool ok = true;
    fs::directory_iterator it(source, ec), end;
    if (ec)
        InstallerLog(ec.message());
    for (; ok && !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::path target = destination / entry.filename();
        boost::system::error_code entryError;
        const fs::file_status status = fs::symlink_status(entry, entryError);
        if (fs::is_symlink(status)) {
            const fs::path linked = fs::canonical(entry, entryError);
            if (entryError || !IsInside(linked, root)) {
                InstallerLog("Link " + entry.string() + " leads out of " + root.string() + "; left out.");
                continue;
            }
            if (fs::is_directory(linked, entryError)) {
                if (std::find(chain.begin(), chain.end(), linked) != chain.end()) {
                    InstallerLog("Link " + entry.string() + " leads back into its own folder; left out.");
                    continue;
                }
                ok = CopyTree(root, linked, target, chain);
            } else {
                fs::copy_symlink(entry, target, entryError);
            }
        } else if (fs::is_directory(status)) {
            ok = CopyTree(root, source / entry.filename(), target, chain);
        } else if (fs::is_regular_file(status)) {
            std::string error;
            if (!JXFileUtilities::CopyNewFile(entry.string(), target.string(), &error))
                InstallerLog(error);
        } else {
            InstallerLog("Not a file or folder: " + entry.string() + "; left out.");
        }
        if (entryError)
            InstallerLog(entryError.message());
    }
    chain.pop_back();
    return ok;
}

// The result of one solution package: a step result, or none when the next
// Downloaded entry is to be tried.
std::optional<EStep_t> InstallSolution(const CJXString& code, const fs::path& descriptor, const fs::path& archive)
{
    // The content document has the descriptor's name; a resumed attempt
    // finds it under the code, as the first attempt did.
    const std::string documentName = WithoutTildes(descriptor.filename().string());
    const std::string name = code.GetUTF8Buffer();
    fs::path temp, installed, downloaded;
    if (!GetInstallerFolder(EInstallerFolder_t::Temp, temp)
        || !GetInstallerFolder(EInstallerFolder_t::Installed, installed)
        || !GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded))
        return EStep_t::Failed;

    const SArchiveCheck_t check = InspectArchive(archive);
    if (check.verdict != SArchiveCheck_t::Usable) {
        InstallerLog("package " + archive.string() + " not unpacked: " + check.reason);
        return std::nullopt;
    }
    const fs::path content = GetContentFolder();
    PHClientTypes::Result_t space = checkFSSize(check.unpackedSize, content / name);
    if (space.resultKind == PHClientTypes::ResultOk)
        space = checkFSSize(check.unpackedSize, temp / name);
    if (space.resultKind != PHClientTypes::ResultOk) {
        ShowDriveSpaceErrorBallon(space, CJXString(L"installing"));
        if (!Finished(code) || !RemoveDownloads(code))
            return EStep_t::Failed;
        const fs::path window = PathManager::GetUserInterfaceModulePath();
        if (IsApplicationAlreadyRunning(window))
            RunApplication(window, CJXString(L"KVPH_CANCELINSTALL=") + code);
        return EStep_t::NoWork;
    }

    // What an earlier attempt left in Temp must not mix with this package.
    const fs::path unpacked = temp / name;
    if (!RemoveTree(unpacked))
        return EStep_t::Failed;
    if (!UnzipArchive(archive, temp)) {
        InstallerLog("unzip failed on " + archive.string());
        return std::nullopt;
    }
    std::unique_ptr<IJX_XMLDocument> document(
        IJX_XMLDocument::CreateImmutableWithContentsOfFile(unpacked / documentName));
    if (!document)
        return std::nullopt;

    CJXString area;
    const IJX_XMLNode* requirements = nullptr;
    if (IJX_XMLNode* item = FirstDownloadItem(document.get())) {
        item->GetAttribute(DocumentXml::sAreaAttributeName, area);
        requirements = item->FindFirstNode(DocumentXml::sRequirementsNode);
    }
    boost::system::error_code ec;
    const fs::path areaFolder = area.IsEmpty() ? content : content / StringToPath(area);
    if (!content.empty() && (area.IsEmpty() || IsSafePathComponent(area)) && fs::is_directory(areaFolder, ec)) {
        const fs::path destination = areaFolder / name;
        if (!RemoveTree(destination))
            return EStep_t::Failed;
        if (copyDir(unpacked, destination)) {
            const fs::path record = installed / (name + ".phdx");
            // The queue descriptor, or the marker a resumed attempt started from.
            fs::path source = downloaded / (name + ".phdx");
            if (!fs::exists(source, ec))
                source = descriptor;
            if (!RemoveTree(unpacked) || !RemoveTree(record))
                return EStep_t::Failed;
            if (!CopyFileWhole(source, record, false))
                InstallerLog("installed record of " + name + " not written");
            SendSolutionDidInstalledCommand(requirements, destination);
            InstallerSleep(1);
        }
    } else {
        InstallerLog("area folder of " + name + " missing; not placed");
    }
    if (!Finished(code) || !RemoveDownloads(code))
        return EStep_t::Failed;
    return EStep_t::Handled;
}

} // namespace

bool isProduct(const fs::path& descriptor)
{
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(descriptor));
    IJX_XMLNode* item = FirstDownloadItem(document.get());
    CJXString type;
    if (!item || !item->GetAttribute(DocumentXml::sTypeAttributeName, type))
        return false;
    return type.ToLower() == L"product";
}

bool copyDir(const fs::path& source, const fs::path& destination)
{
    boost::system::error_code ec;
    const fs::path root = fs::canonical(source, ec);
    if (ec) {
        InstallerLog("Source directory " + source.string() + " does not exist or is not a directory.");
        return false;
    }
    std::vector<fs::path> chain;
    return CopyTree(root, root, destination, chain);
}

EStep_t InstallItem(const fs::path& descriptor, bool resumed)
{
    fs::path installed, downloaded;
    if (!GetInstallerFolder(EInstallerFolder_t::Installed, installed)
        || !GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded))
        return EStep_t::Failed;
    const std::string fileName = descriptor.filename().string();
    // The marker: a first attempt writes ~X.phdx, a resumed one ~~X.phdx.
    CopyFileWhole(descriptor, installed / ("~" + fileName), true);

    const CJXString code = EntryCode(descriptor);
    if (!IsSafePathComponent(code))
        return EStep_t::NoWork;
    const std::string name = code.GetUTF8Buffer();

    // The packages of the code as Downloaded holds them now.
    std::vector<fs::path> entries;
    boost::system::error_code ec;
    for (fs::directory_iterator it(downloaded, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code statusError;
        if (!fs::is_directory(it->path(), statusError) && EntryName(it->path()) == name)
            entries.push_back(it->path());
    }
    if (ec)
        return EStep_t::Failed;

    for (const fs::path& entry : entries) {
        const std::string extension = EntryExtension(entry);
        if (extension == "zip" || extension == "ZIP") {
            if (isProduct(descriptor))
                return installProduct(code, entry);
            if (std::optional<EStep_t> result = InstallSolution(code, descriptor, entry))
                return *result;
        } else if (extension == "msi" || extension == "exe") {
            InstallerLog("Windows installer package " + entry.string() + " cannot run on this system; dropped"
                         + (resumed ? " (resumed attempt)" : ""));
            if (!Finished(code) || !RemoveDownloads(code))
                return EStep_t::Failed;
            return EStep_t::Handled;
        }
    }
    return EStep_t::NoWork;
}

bool installItemWithPhdxFile(const fs::path& descriptor, bool resumed)
{
    return InstallItem(descriptor, resumed) == EStep_t::Handled;
}

} // namespace Packhall
