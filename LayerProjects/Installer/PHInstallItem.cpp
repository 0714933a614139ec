#include "LayerProjects/Installer/PHInstallItem.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JX_XMLDocument.h"
#include "LayerProjects/Installer/PHHostCommands.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPackageArchive.h"
#include "LayerProjects/Installer/PHPlacement.h"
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
// Any entry that cannot be copied ends the copy with false and its reason.
bool CopyTree(const fs::path& root, const fs::path& source, const fs::path& destination, std::vector<fs::path>& chain,
              std::string& reason)
{
    auto fail = [&reason](const std::string& message) {
        InstallerLog(message);
        reason = message;
        return false;
    };
    boost::system::error_code ec;
    if (!fs::is_directory(source, ec))
        return fail("Source directory " + source.string() + " does not exist or is not a directory.");
    if (fs::exists(fs::symlink_status(destination, ec)))
        return fail("Destination directory " + destination.string() + " already exists.");
    if (!fs::create_directory(destination, ec) || ec)
        return fail("Unable to create destination directory" + destination.string()
                    + (ec ? ": " + ec.message() : std::string()));
    chain.push_back(source);
    bool ok = true;
    fs::directory_iterator it(source, ec), end;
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
                ok = CopyTree(root, linked, target, chain, reason);
            } else {
                fs::copy_symlink(entry, target, entryError);
                if (entryError)
                    ok = fail(entryError.message() + " (copying the link " + entry.string() + ")");
            }
        } else if (fs::is_directory(status)) {
            ok = CopyTree(root, source / entry.filename(), target, chain, reason);
        } else if (fs::is_regular_file(status)) {
            std::string error;
            if (!JXFileUtilities::CopyNewFile(entry.string(), target.string(), &error))
                ok = fail(error);
            InstallerStep();
        } else if (entryError) {
            ok = fail(entryError.message() + " (" + entry.string() + ")");
        } else {
            InstallerLog("Not a file or folder: " + entry.string() + "; left out.");
        }
    }
    if (ok && ec)
        ok = fail(ec.message() + " (listing " + source.string() + ")");
    chain.pop_back();
    return ok;
}

// The user is told that the item could not be installed, and why.
void ShowInstallFailure(const CJXString& code, const std::string& reason, const wchar_t* outcome)
{
    JXLog(EJXLogLevel::Warning, "%s not installed: %s", code.GetUTF8Buffer(), reason.c_str());
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Installation failed."),
                      code + CJXString(L" could not be installed: ") + CJXString::FromUTF8String(reason.c_str())
                          + CJXString(L". ") + CJXString(outcome));
}

// A package that cannot install (refused, damaged): the user is told, and
// the item leaves the queue with its package.
EStep_t DropBadPackage(const CJXString& code, const std::string& reason)
{
    ShowInstallFailure(code, reason, L"The package was removed; please download the solution again.");
    if (!Finished(code) || !RemoveDownloads(code))
        return EStep_t::Failed;
    return EStep_t::Handled;
}

// A package that could not be written out (a full or refusing volume): the
// user is told, and the item waits in Downloaded as a first attempt for the
// next run, which is after the user made room.
EStep_t KeepForNextTry(const CJXString& code, const fs::path& descriptor, const std::string& reason)
{
    ShowInstallFailure(code, reason,
                       L"Its package is kept; the installation is tried again the next time the installer runs.");
    fs::path downloaded, installed;
    if (!GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded)
        || !GetInstallerFolder(EInstallerFolder_t::Installed, installed))
        return EStep_t::Failed;
    const std::string name = code.GetUTF8Buffer();
    boost::system::error_code ec;
    // A resumed attempt started from its marker: the queue descriptor comes
    // back from it when it is gone.
    if (!fs::exists(downloaded / (name + ".phdx"), ec)
        && !CopyFileWhole(descriptor, downloaded / (name + ".phdx"), false))
        return EStep_t::Failed;
    fs::remove(installed / ("~~" + name + ".phdx"), ec);
    fs::remove(installed / ("~" + name + ".phdx"), ec);
    HoldBack(code);
    return EStep_t::Handled;
}

// The result of one solution package: a step result, or none when the next
// Downloaded entry is to be tried.
std::optional<EStep_t> InstallSolution(const CJXString& code, const fs::path& descriptor, const fs::path& archive)
{
    // The content document has the descriptor's name; a resumed attempt
    // finds it under the code, as the first attempt did.
    const std::string documentName = WithoutTildes(descriptor.filename().string());
    const std::string name = code.GetUTF8Buffer();
    fs::path temp, downloaded;
    if (!GetInstallerFolder(EInstallerFolder_t::Temp, temp)
        || !GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded))
        return EStep_t::Failed;

    const SArchiveCheck_t check = InspectArchive(archive, name);
    if (check.verdict != SArchiveCheck_t::Usable)
        return DropBadPackage(code, "the package " + archive.filename().string() + " is unusable: " + check.reason);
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

    // A private folder of this run: nobody else can have prepared a path in
    // it, and whatever goes wrong, it goes as a whole.
    std::string reason;
    const fs::path folder = MakeUnpackFolder(temp, reason);
    if (folder.empty())
        return KeepForNextTry(code, descriptor, reason);
    struct SRemoveFolder {
        fs::path folder;
        ~SRemoveFolder() { RemoveTree(folder); }
    } removeFolder{folder};

    const SUnpackResult_t unpacked = UnpackArchive(archive, folder, name);
    if (unpacked.outcome == SUnpackResult_t::BadPackage)
        return DropBadPackage(code, "the package " + archive.filename().string() + " is damaged: " + unpacked.reason);
    if (unpacked.outcome == SUnpackResult_t::WriteFailed)
        return KeepForNextTry(code, descriptor, unpacked.reason);
    const fs::path item = folder / name;
    std::unique_ptr<IJX_XMLDocument> document(
        IJX_XMLDocument::CreateImmutableWithContentsOfFile(item / documentName));
    if (!document)
        return std::nullopt;

    CJXString area;
    const IJX_XMLNode* requirements = nullptr;
    if (IJX_XMLNode* node = FirstDownloadItem(document.get())) {
        node->GetAttribute(DocumentXml::sAreaAttributeName, area);
        requirements = node->FindFirstNode(DocumentXml::sRequirementsNode);
    }
    boost::system::error_code ec;
    const fs::path areaFolder = area.IsEmpty() ? content : content / StringToPath(area);
    if (!content.empty() && (area.IsEmpty() || IsSafePathComponent(area)) && fs::is_directory(areaFolder, ec)) {
        // The queue descriptor, or the marker a resumed attempt started from.
        fs::path source = downloaded / (name + ".phdx");
        if (!fs::exists(source, ec))
            source = descriptor;
        if (!PlaceSolution(item, area.GetUTF8Buffer(), name, source, reason))
            return KeepForNextTry(code, descriptor, reason);
        SendSolutionDidInstalledCommand(requirements, areaFolder / name);
        InstallerSleep(1);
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
    std::string reason;
    return copyDir(source, destination, &reason);
}

bool copyDir(const fs::path& source, const fs::path& destination, std::string* reason)
{
    boost::system::error_code ec;
    const fs::path root = fs::canonical(source, ec);
    std::string message;
    std::vector<fs::path> chain;
    bool ok = false;
    if (ec) {
        message = "Source directory " + source.string() + " does not exist or is not a directory.";
        InstallerLog(message);
    } else {
        ok = CopyTree(root, root, destination, chain, message);
    }
    if (reason)
        *reason = message;
    return ok;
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
