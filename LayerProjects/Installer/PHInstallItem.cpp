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
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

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

// An item that cannot install: the user is told why and what to do, and
// the item leaves the queue with its package.
EStep_t DropItem(const CJXString& code, const std::string& reason, const wchar_t* outcome)
{
    TellInstallFailure(code, reason, outcome);
    if (!RemoveDownloads(code) || !Finished(code))
        return EStep_t::Failed;
    return EStep_t::Handled;
}

// A package that cannot install (refused, damaged): a new download of it
// can.
EStep_t DropBadPackage(const CJXString& code, const std::string& reason)
{
    return DropItem(code, reason, L"The package was removed; please download the solution again.");
}

// An entry at a name the install needs that this user may not move: no
// retry goes through while it stands there.
EStep_t DropBlockedItem(const CJXString& code, const std::string& reason)
{
    return DropItem(code, reason, L"The package was removed; install the solution again once that entry is gone.");
}

// What keeps an item from its area folder.
enum class EAreaFolder_t {
    Usable,
    Unusable, // for now: the file system refused (`reason` says why)
    Blocked,  // an entry stands at the area's name, not a folder
    Closed,   // a folder this user may not write into
};

// The area folder an item goes into (`area` empty: the content folder
// itself), made when it is missing, as the update checker makes it. A
// folder must be there for this user to write into: an entry of another
// kind at the area's name (a link is never followed) or a folder closed to
// this user is said in `reason`, what it is and whose, and, where this
// user may not change it (another user's, in the sticky content folder),
// that only its owner or an administrator can.
EAreaFolder_t OpenUsableAreaFolder(const CJXSharedFolder& content, const std::string& area, CJXSharedFolder& folder,
                                   std::string& reason)
{
    const fs::path path = area.empty() ? content.Path() : content.Path() / area;
    const std::string named = "the area folder " + path.string();
    if (!content.IsOpen()) {
        reason = "the content folder " + GetContentFolder().string() + " cannot be opened";
        return EAreaFolder_t::Unusable;
    }
    std::optional<struct stat> st;
    if (area.empty()) {
        folder = OpenAreaFolder(content, area);
        struct stat own;
        if (folder.IsOpen() && ::fstat(folder.Fd(), &own) == 0)
            st = own;
    } else {
        st = content.Status(area);
        if (!st && !content.Folder(area, true).IsOpen() && errno != EEXIST && errno != ENOTDIR && errno != ELOOP) {
            reason = std::string(std::strerror(errno)) + " (making " + named + ")";
            return EAreaFolder_t::Unusable;
        }
        st = content.Status(area);
        if (st && !S_ISDIR(st->st_mode)) {
            reason = named + " is " + DescribeEntry(*st) + ", where a folder belongs"
                + (content.MayMove(*st) ? "" : "; only that user or an administrator can change that");
            return EAreaFolder_t::Blocked;
        }
        folder = content.Folder(area);
    }
    if (folder.IsOpen() && ::faccessat(folder.Fd(), ".", W_OK | X_OK, AT_EACCESS) == 0)
        return EAreaFolder_t::Usable;
    const int error = errno;
    folder = CJXSharedFolder();
    if (!st || (error != EACCES && error != EPERM)) {
        reason = std::string(std::strerror(error)) + " (opening " + named + ")";
        return EAreaFolder_t::Unusable;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st->st_mode & 07777));
    reason = named + " is " + DescribeEntry(*st) + " closed to this user (mode " + mode + ")"
        + (st->st_uid != ::geteuid() ? "; only that user or an administrator can change that" : "");
    return EAreaFolder_t::Closed;
}

// A package that could not be written out (a full or refusing volume): the
// user is told, and the item waits in Downloaded as a first attempt for the
// next run, which is after the user made room. The queue descriptor comes
// back from the bytes read of it when it is gone (an attempt resumed from
// its marker).
EStep_t KeepForNextTry(const CJXString& code, const std::string& descriptor, const std::string& reason)
{
    TellInstallFailure(code, reason,
                       L"Its package is kept; the installation is tried again the next time the installer runs.");
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    if (!downloaded.IsOpen() || !installed.IsOpen())
        return EStep_t::Failed;
    const std::string name = code.GetUTF8Buffer();
    if (!downloaded.Status(name + ".phdx") && !WriteFileWhole(downloaded, name + ".phdx", descriptor, false))
        return EStep_t::Failed;
    installed.Remove("~~" + name + ".phdx");
    installed.Remove("~" + name + ".phdx");
    HoldBack(code);
    return EStep_t::Handled;
}

bool IsProductDocument(IJX_XMLDocument* document)
{
    IJX_XMLNode* item = FirstDownloadItem(document);
    CJXString type;
    if (!item || !item->GetAttribute(DocumentXml::sTypeAttributeName, type))
        return false;
    return type.ToLower() == L"product";
}

// The longest entry name of a package whose files are to be reached by a
// path below any area folder of the content folder.
std::size_t LongestEntryName(const fs::path& content)
{
    const std::size_t above = content.string().size() + 1 + NAME_MAX + 1;
    return above < CPackageArchive::kLongestName ? CPackageArchive::kLongestName - above : 0;
}

// The result of one solution package: a step result, or none when the next
// Downloaded entry is to be tried. `descriptor` holds the bytes of the
// descriptor the item was taken by, `package` names the package in
// Downloaded.
std::optional<EStep_t> InstallSolution(const CJXString& code, const std::string& descriptorName,
                                       const std::string& descriptor, const CJXSharedFolder& downloaded,
                                       const std::string& package)
{
    // The content document has the descriptor's name; a resumed attempt
    // finds it under the code, as the first attempt did.
    const std::string documentName = WithoutTildes(descriptorName);
    const std::string name = code.GetUTF8Buffer();
    const CJXSharedFolder temp = OpenInstallerFolder(EInstallerFolder_t::Temp);
    if (!temp.IsOpen())
        return EStep_t::Failed;

    // The package is opened once, checked as the user's own file, and read
    // through that descriptor only.
    CJXDescriptor file = downloaded.OpenFile(package, PackageRules());
    if (!file) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        // Something else than the user's own package stands at its name (a
        // link, a second name, another user's file): the user is told that
        // the item left the queue. What another member put there is set
        // aside; a second name of a file of the user's own goes with the
        // item's other files (a name of it must not stay in a shared
        // folder).
        LogRefused(downloaded, package, error);
        if (!Linux::IsOwnEntry(downloaded, package))
            Linux::SetAsideUnreadable(downloaded.Path() / package);
        return DropBadPackage(code, "the package " + package + " is unusable: " + JXRefusalText(error));
    }
    const CPackageArchive archive(std::move(file));
    const fs::path content = GetContentFolder();
    const SArchiveCheck_t check = archive.Inspect(name, LongestEntryName(content));
    if (check.verdict != SArchiveCheck_t::Usable)
        return DropBadPackage(code, "the package " + package + " is unusable: " + check.reason);
    PHClientTypes::Result_t space = checkFSSize(check.unpackedSize, content / name);
    if (space.resultKind == PHClientTypes::ResultOk)
        space = checkFSSize(check.unpackedSize, temp.Path() / name);
    if (space.resultKind != PHClientTypes::ResultOk) {
        ShowDriveSpaceErrorBallon(space, CJXString(L"installing"));
        if (!RemoveDownloads(code) || !Finished(code))
            return EStep_t::Failed;
        const fs::path window = PathManager::GetUserInterfaceModulePath();
        if (IsApplicationAlreadyRunning(window))
            RunApplication(window, CJXString(L"KVPH_CANCELINSTALL=") + code);
        return EStep_t::NoWork;
    }

    // A private folder of this run: nobody else can have prepared a path in
    // it, and whatever goes wrong, it goes as a whole, at any depth.
    std::string reason, unpackName;
    const CJXSharedFolder folder = MakeUnpackFolder(temp, unpackName, reason);
    if (!folder.IsOpen())
        return KeepForNextTry(code, descriptor, reason);
    struct SRemoveFolder {
        const CJXSharedFolder& temp;
        std::string name;
        ~SRemoveFolder() { temp.RemoveTree(name); }
    } removeFolder{temp, unpackName};

    const SUnpackResult_t unpacked = archive.Unpack(folder, name);
    if (unpacked.outcome == SUnpackResult_t::BadPackage)
        return DropBadPackage(code, "the package " + package + " is damaged: " + unpacked.reason);
    if (unpacked.outcome == SUnpackResult_t::WriteFailed)
        return KeepForNextTry(code, descriptor, unpacked.reason);
    std::string documentBytes;
    const CJXSharedFolder item = folder.Folder(name);
    SJXEntryRules documentRules = DescriptorRules(true);
    documentRules.maxSize = SJXEntryRules::kNoLimit;
    if (!item.ReadFile(documentName, documentBytes, documentRules))
        return std::nullopt;
    // The package's own item document: parsed as a descriptor is, its tree
    // bounded.
    const std::unique_ptr<IJX_XMLDocument> document =
        ParseSharedDocument(documentBytes, SSharedFileLimits::kDescriptor);
    if (!document)
        return std::nullopt;

    CJXString area;
    const IJX_XMLNode* requirements = nullptr;
    if (IJX_XMLNode* node = FirstDownloadItem(document.get())) {
        node->GetAttribute(DocumentXml::sAreaAttributeName, area);
        requirements = node->FindFirstNode(DocumentXml::sRequirementsNode);
    }
    const std::string areaName = JXUtf8(area);
    if (!area.IsEmpty() && !IsSafePathComponent(area))
        return DropBadPackage(code, "the package " + package + " names the area \"" + JXLoggable(areaName)
                                        + "\", which cannot be a folder of the content folder");
    // The area folder is looked at before anything is placed: an entry at
    // its name that is not a folder (a link is never followed) or a folder
    // closed to this user keeps every install of the area out while it
    // stands there, and is told once. Whatever stands at the solution's own
    // name gives way (see PlaceSolution).
    CJXSharedFolder areaFolder;
    switch (OpenUsableAreaFolder(OpenContentFolder(), areaName, areaFolder, reason)) {
    case EAreaFolder_t::Usable:
        break;
    case EAreaFolder_t::Unusable:
        return KeepForNextTry(code, descriptor, reason);
    case EAreaFolder_t::Blocked:
        return DropBlockedItem(code, reason);
    case EAreaFolder_t::Closed:
        return DropItem(code, reason, L"The package was removed; install the solution again once that folder is open "
                                      L"to you.");
    }
    // Another file system: the package is unpacked again, straight into
    // the staged folder.
    const FillStaged_t fill = [&](const CJXSharedFolder& staged, std::string& why) {
        const SUnpackResult_t again = archive.Unpack(staged, name, true);
        why = again.reason;
        return again.outcome == SUnpackResult_t::Unpacked;
    };
    switch (PlaceSolution(folder, areaFolder, areaName, name, descriptor, fill, reason)) {
    case EPlacement_t::NotPlaced:
        return KeepForNextTry(code, descriptor, reason);
    case EPlacement_t::Blocked:
        return DropBlockedItem(code, reason);
    case EPlacement_t::Failed:
        // Nothing finishes it: the user is told what is true, once, and
        // the item leaves the queue.
        TellInstallFailure(code, reason,
                           L"It is not wholly installed; install the solution again once this is resolved.");
        break;
    case EPlacement_t::Undone:
        TellInstallFailure(code, reason, L"Nothing of it was installed; install the solution again.");
        break;
    case EPlacement_t::Unfinished:
        // Committed: the journal carries the rest to the next runs,
        // which say nothing more. The item leaves the queue, and its
        // user is told this once.
        ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed),
                          CJXString(L"Installation incomplete."),
                          code + CJXString(L" could not be installed completely: ")
                              + CJXString::FromUTF8String(reason.c_str())
                              + CJXString(L". Kestrova Packhall completes the installation as soon as it can."));
        break;
    case EPlacement_t::Placed:
        SendSolutionDidInstalledCommand(requirements, areaFolder.Path() / name);
        InstallerSleep(1);
        break;
    }
    if (!RemoveDownloads(code) || !Finished(code))
        return EStep_t::Failed;
    return EStep_t::Handled;
}

} // namespace

bool isProduct(const fs::path& descriptor)
{
    const std::unique_ptr<IJX_XMLDocument> document = ReadSharedDocument(descriptor, kMaxDescriptorSize);
    return IsProductDocument(document.get());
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
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    const CJXSharedFolder queue = CJXSharedFolder::Open(descriptor.parent_path());
    if (!installed.IsOpen() || !downloaded.IsOpen() || !queue.IsOpen())
        return EStep_t::Failed;
    const std::string fileName = descriptor.filename().string();
    // The descriptor is read once, as this user's own regular file: the
    // marker, the item's type and the installed record all come from these
    // bytes, never from the name again.
    std::string bytes;
    if (!queue.ReadFile(fileName, bytes, DescriptorRules(true))) {
        const int error = errno;
        LogRefused(queue, fileName, error);
        // Still a regular file (too large, unreadable): it leaves the queue
        // once. Anything else was put in its place and is left alone.
        const std::optional<struct stat> st = queue.Status(fileName);
        if (st && S_ISREG(st->st_mode) && st->st_nlink == 1 && Linux::SetAsideUnreadable(descriptor))
            return EStep_t::Handled;
        return EStep_t::NoWork;
    }
    // The marker: a first attempt writes ~X.phdx, a resumed one ~~X.phdx.
    WriteFileWhole(installed, "~" + fileName, bytes, true);

    const CJXString code = EntryCode(descriptor);
    if (!IsSafePathComponent(code))
        return EStep_t::NoWork;
    const std::string name = code.GetUTF8Buffer();

    // The packages of the code as Downloaded holds them now.
    std::vector<std::string> names, packages;
    if (!downloaded.List(names))
        return EStep_t::Failed;
    for (const std::string& entry : names) {
        const std::optional<struct stat> st = downloaded.Status(entry);
        if (st && !S_ISDIR(st->st_mode) && EntryName(entry) == name)
            packages.push_back(entry);
    }

    // A copy of a descriptor of the catalogue, which any member may write:
    // parsed as every shared descriptor is.
    const std::unique_ptr<IJX_XMLDocument> document = ParseSharedDocument(bytes, SSharedFileLimits::kDescriptor);
    for (const std::string& entry : packages) {
        const std::string extension = EntryExtension(entry);
        if (extension == "zip" || extension == "ZIP") {
            if (IsProductDocument(document.get()))
                return installProduct(code, downloaded.Path() / entry);
            if (std::optional<EStep_t> result = InstallSolution(code, fileName, bytes, downloaded, entry))
                return *result;
        } else if (extension == "msi" || extension == "exe") {
            InstallerLog("Windows installer package " + (downloaded.Path() / entry).string()
                         + " cannot run on this system; dropped" + (resumed ? " (resumed attempt)" : ""));
            if (!RemoveDownloads(code) || !Finished(code))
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
