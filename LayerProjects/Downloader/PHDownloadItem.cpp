// The download of one queued item: authorization, the package into Temp
// through the server client (continuing a partial file), then the package
// and the descriptor into Downloaded, in that order, so that a program that
// sees Downloaded/<code>.phdx always finds the package beside it.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PHErrorManager.h"
#include "Model/PHItemsManager.h"
#include "Model/PHPackageRecord.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Model/SolutionInfo.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

using namespace PHClientTypes;

namespace {

const wchar_t kCancelCurrent[] = L"Cancel current";
const wchar_t kCancelAll[] = L"Cancel all";

// The package's extension: the text after the last "." of the server's file
// name when it is 1 to 10 letters or digits, otherwise "zip".
CJXString PackageExtension(const CJXString& fileName)
{
    const unsigned long dot = fileName.FindLast(L".");
    if (dot == CJXString::InvalidPos)
        return L"zip";
    const CJXString ext = fileName.SubString(dot + 1, fileName.Length() - dot - 1);
    if (ext.IsEmpty() || ext.Length() > 10)
        return L"zip";
    for (unsigned long i = 0; i < ext.Length(); ++i) {
        const wchar_t c = ext.GetBuffer()[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')))
            return L"zip";
    }
    return ext;
}

// The item record of the first download item of a descriptor in
// Downloaded, read once from the user's own file with one name, through
// the folder; none when it is anything else. Its bytes are a copy of a
// catalogue descriptor, which any member may write: parsed as every shared
// descriptor is.
std::unique_ptr<ISolutionInfo> ReadItem(const CJXSharedFolder& folder, const std::string& name)
{
    std::string bytes;
    if (!folder.ReadFile(name, bytes, Linux::OwnFileRules(Linux::kQueueDescriptorSizeLimit)))
        return nullptr;
    const std::unique_ptr<IJX_XMLDocument> document = ParseSharedDocument(bytes, SSharedFileLimits::kDescriptor);
    return std::unique_ptr<ISolutionInfo>(
        ISolutionInfo::CreateWithFirstDownloadItem(document.get(), L"en-US", false));
}

// A folder of the product folder, opened without following a link at its
// name; not open when it cannot be provided.
CJXSharedFolder ProductFolder(const fs::path& folder)
{
    return folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
}

// Moves the user's own file `name` of `from` into `to` as `newName`: only a
// regular file of the user's own with one name, checked by its descriptor.
bool MoveOwnEntry(const CJXSharedFolder& from, const std::string& name, const CJXSharedFolder& to,
                  const std::string& newName, std::uint64_t maxSize)
{
    const CJXDescriptor fd = from.OpenFile(name, Linux::OwnFileRules(maxSize));
    return fd && Linux::MoveOwnFile(from, name, fd.Get(), to, newName);
}

} // namespace

void CancelDownload(const CJXString& code, const fs::path& partialPath)
{
    const CJXSharedFolder selected = ProductFolder(PathManager::ProvideSelectedDirectory());
    if (!selected.IsOpen())
        return;
    // Another user's queued item of the same code is that user's to drop.
    const std::string queued = StringToPath(code + L".phdx").string();
    if (Linux::IsOwnEntry(selected, queued))
        selected.Remove(queued);
    Linux::RemoveSharedEntry(partialPath);
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (!window.empty() && IsApplicationAlreadyRunning(window))
        RunApplication(window, CJXString(L"KVPH_CANCELDOWNLOAD=") + code);
}

bool CPHDownloaderApp::ResumeDownloadTildedFile()
{
    const fs::path folder = PathManager::ProvideDownloadsDirectory();
    if (folder.empty())
        return true;
    const CJXSharedFolder downloads = CJXSharedFolder::Open(folder);
    // A listing that fails is started again, a few times; then the cycle
    // counts as failed and the back-off decides when to look again.
    for (int listing = 0; listing < 3; ++listing) {
        std::vector<std::string> names;
        if (!downloads.List(names))
            continue;
        std::vector<std::string> tilded;
        for (const std::string& name : names) {
            const std::optional<struct stat> status = downloads.Status(name);
            // Other users' downloads are their agents' to continue.
            if (name[0] == '~' && boost::algorithm::to_lower_copy(fs::path(name).extension().string()) == ".phdx"
                && status && !S_ISDIR(status->st_mode) && Linux::IsOwnEntry(downloads, name))
                tilded.push_back(name);
        }
        for (const std::string& name : tilded) {
            // This agent writes "~<code>.phdx" whole, holding the item of
            // that code. Anything else cannot be continued: it is set aside
            // once, never tried again at every cycle.
            std::unique_ptr<ISolutionInfo> item = ReadItem(downloads, name);
            if (!item || !IsSafePathComponent(item->identifier)
                || StringToPath(L"~" + item->identifier) != fs::path(name).stem()) {
                Linux::SetAsideUnreadable(downloads.Path() / name);
                continue;
            }
            // An item whose lock is not free is not waited for here: its
            // queued entry in Selected waits its turn in the pass, behind
            // the free items.
            Linux::CSharedLock itemLock;
            bool failed = false;
            if (!TakeItemLock(itemLock, item->identifier, failed, false))
                continue;
            if (!downloads.Status(name))
                continue;
            return DownloadSolutionByTildedPhdx(downloads.Path() / name);
        }
        return true;
    }
    return false;
}

bool CPHDownloaderApp::TakeOverItemFiles(const CJXString& code, std::string& waitingFor)
{
    const std::string name = code.GetUTF8Buffer();
    const CJXSharedFolder downloads = ProductFolder(PathManager::ProvideDownloadsDirectory());
    const CJXSharedFolder installed = ProductFolder(PathManager::ProvideCurrUserInstalledDirectory());
    const CJXSharedFolder temp = ProductFolder(PathManager::ProvideTempDirectory());
    const std::pair<const CJXSharedFolder*, std::string> held[] = {{&downloads, "~" + name + ".phdx"},
                                                                   {&downloads, name + ".phdx"},
                                                                   {&installed, "~" + name + ".phdx"},
                                                                   {&installed, "~~" + name + ".phdx"}};
    for (const auto& [folder, file] : held) {
        // Descriptors and install markers are regular files: a folder, FIFO
        // or link another member made at one of these names is no one's
        // work under way (the programs move it aside when they write there).
        const std::optional<struct stat> status = folder->Status(file);
        if (!status || !S_ISREG(status->st_mode))
            continue;
        const std::optional<uid_t> owner = Linux::GetEntryOwner(*folder, file);
        if (owner && *owner != Linux::GetActingUserId()) {
            waitingFor = JXLoggable((folder->Path() / file).string()) + " of user " + Linux::UserName(*owner);
            return false;
        }
    }
    std::vector<std::string> entries;
    temp.List(entries);
    for (const std::string& entry : entries)
        if (entry.compare(0, name.size() + 1, name + ".") == 0 && fs::path(entry).extension() == ".tmp"
            && !Linux::IsOwnEntry(temp, entry))
            temp.RemoveTree(entry);
    return true;
}

bool CPHDownloaderApp::DownloadSolutionByTildedPhdx(const fs::path& path)
{
    // A file-system error fails the item; it never ends the agent.
    try {
        if (path.empty() || path.filename().string()[0] != '~')
            return false;
        std::unique_ptr<ISolutionInfo> item = ReadItem(CJXSharedFolder::Open(path.parent_path()),
                                                       path.filename().string());
        // The code names files in Temp and Downloaded.
        if (!item || !IsSafePathComponent(item->identifier))
            return false;
        const CJXString code = item->identifier;

        CleanErrorLog();
        IPreferencesManager* preferences = IPreferencesManager::GetInstance();
        IPHErrorManager::GetInstance()->SetIds(GetApplicationName(), preferences->GetHelpDeskId(),
                                               preferences->GetUnitId());
        Client().SetLoginAndPassword(preferences->GetLogin(), preferences->GetPassword(),
                                     preferences->GetSHelpDeskId(), preferences->GetHelpDeskId());
        return Authorize(path, code) && DownloadItem(path, code);
    } catch (...) {
        JXLogCaught(EJXLogLevel::Error, "downloading an item");
        return false;
    }
}

void CPHDownloaderApp::DropItem(const CJXString& code)
{
    CancelDownload(code, fs::path());
    RemoveTakenEntry();
}

void CPHDownloaderApp::DropQueue()
{
    CancelAllDownloads();
    RemoveTakenEntry();
}

void CPHDownloaderApp::RemoveTakenEntry()
{
    if (!m_takenEntry.empty())
        ProductFolder(PathManager::ProvideSelectedDirectory()).Remove(m_takenEntry);
}

bool CPHDownloaderApp::Authorize(const fs::path& tilded, const CJXString& code)
{
    const Result_t auth = Client().CheckLoginAndPassword();
    if (auth.resultKind == ResultOk)
        return true;
    Linux::RemoveSharedEntry(tilded);
    if (auth.resultKind == ResultRejected || (auth.resultKind == ResultRefused && auth.httpStatus == 403)) {
        WriteErrorLog(Result_t(ResultRejected));
        DropQueue();
        ShowNetworkForbiddenErrorBalloon(auth);
    } else if (IsRefusedAccount(auth)) {
        // The server account was refused: no network setting helps; the
        // user learns which account file to look at (read now, so a file
        // that became unusable since the programs started is named).
        WriteErrorLog(auth);
        if (++m_failedAuthorizations == 1)
            ShowAccountNotAcceptedBalloon(PHServerSettings::DescribeRefusedAccount());
        DropQueue();
    } else if (auth.actionHeader == kCancelCurrent) {
        WriteErrorLog(Result_t(ResultRejected));
        DropItem(code);
        ShowNetworkErrorBalloon(auth);
    } else if (auth.actionHeader == kCancelAll) {
        WriteErrorLog(Result_t(ResultRejected));
        DropQueue();
        ShowNetworkErrorBalloon(auth);
    } else {
        WriteErrorLog(Result_t(ResultFailed));
        if (++m_failedAuthorizations == 1)
            ShowNetworkErrorBalloon(auth);
        DropQueue();
    }
    return false;
}

bool CPHDownloaderApp::DownloadItem(const fs::path& tilded, const CJXString& code)
{
    SDownloadEntry& entry = downloadTable[code];
    const int attempt = entry.attemptNumber++;
    CJXString fileName, filePath;
    std::string digest;
    bool arrived = false;
    Result_t result(ResultFailed);
    {
        CJXStreamReadAccessor data(nullptr);
        result = Client().DownloadProductRequest(code, entry.downloadId, attempt, data, &fileName, &filePath, &digest);
        arrived = result.resultKind == ResultOk && data.IsValid() && data.GetLength() > 0;
    }
    NoteSlowTry(code, result);
    if (arrived)
        return FinishDownload(tilded, code, fileName, filePath, digest, entry);

    Linux::RemoveSharedEntry(tilded);
    WriteErrorLog(result);
    if (result.resultKind == ResultDiskFull) {
        DropQueue();
        ShowDriveSpaceErrorBallon(result, L"downloading");
    } else if (result.resultKind == ResultRefused && result.httpStatus == 404) {
        CleanErrorLog();
        ShowNotFoundMessage();
        DropItem(code);
    } else if (result.resultKind == ResultRefused && result.httpStatus == 403) {
        ShowNotFoundMessage();
        DropQueue();
    } else if (result.resultKind != ResultOk && result.actionHeader == kCancelCurrent) {
        DropItem(code);
        Linux::RemoveSharedEntry(StringToPath(filePath));
        ShowNetworkErrorBalloon(result);
    } else if (result.resultKind != ResultOk && result.actionHeader == kCancelAll) {
        DropQueue();
        ShowNetworkErrorBalloon(result);
    }
    // Any other failure keeps the queued descriptor and the partial file:
    // the next cycle continues where this one stopped.
    return false;
}

void CPHDownloaderApp::NoteSlowTry(const CJXString& code, const Result_t& result)
{
    // A server that takes the request and then sends a byte now and then
    // keeps every try running to its time limit, and the download makes no
    // headway: the user learns why it does not come, once, and the item
    // keeps its place in the queue (the back-off tries it on).
    if (result.resultKind == ResultOk || result.transferFailure != EJXTransferFailure::eTooSlow) {
        m_slowTries.erase(code);
        return;
    }
    const unsigned tries = ++m_slowTries[code];
    if (tries < kSlowTriesBeforeNotice || m_toldTooSlow)
        return;
    m_toldTooSlow = true;
    const CJXString why = TransferFailureText(result);
    JXLog(EJXLogLevel::Warning, "item %s: %s (%u tries in a row): it stays queued and is tried again",
          code.GetUTF8Buffer(), why.GetUTF8Buffer(), tries);
    ShowCustomBalloon(Result_t(ResultFailed), CJXString(L"Server too slow."),
                      code + L": " + why + L" It stays queued, and its download goes on by itself.");
}

bool CPHDownloaderApp::FinishDownload(const fs::path& tilded, const CJXString& code, const CJXString& fileName,
                                      const CJXString& filePath, const std::string& digest, SDownloadEntry& entry)
{
    const CJXSharedFolder downloads = ProductFolder(PathManager::ProvideDownloadsDirectory());
    const fs::path partial = StringToPath(filePath);
    if (!downloads.IsOpen() || partial.empty())
        return false;
    // The package is the user's own partial file, as the download left it;
    // anything put at its name meanwhile is not handed on.
    const CJXSharedFolder temp = CJXSharedFolder::Open(partial.parent_path());
    const std::string partialName = partial.filename().string();
    const CJXDescriptor package = temp.OpenFile(partialName, Linux::OwnFileRules());
    if (!package) {
        JXLog(EJXLogLevel::Warning, "the downloaded package %s is not the user's own file: not taken",
              partial.c_str());
        return false;
    }

    // The user's record of what this downloader fetched (the digest taken
    // while the package was written), made before the package leaves Temp
    // so that the installer never sees a package of this download without
    // it. A failure keeps everything for the next cycle, which finds the
    // partial file complete and hashes it again.
    if (digest.empty() || !SavePackageRecord(code, digest))
        return false;
    if (!Linux::MoveOwnFile(temp, partialName, package.Get(), downloads,
                            StringToPath(code + L"." + PackageExtension(fileName)).string()))
        return false;
    temp.Remove(DownloadResumeRecord(code).filename().string());

    // The queued entry this item was taken from becomes the descriptor (a
    // resumed item has the standard name), else the tilded copy of it; each
    // only while it is the user's own file with one name.
    const CJXSharedFolder selected = ProductFolder(PathManager::ProvideSelectedDirectory());
    const std::string descriptor = StringToPath(code + L".phdx").string();
    std::string queued = m_takenEntry;
    if (queued.empty() && Linux::IsOwnEntry(selected, descriptor))
        queued = descriptor;
    const std::string tildedName = tilded.filename().string();
    if (!queued.empty() && MoveOwnEntry(selected, queued, downloads, descriptor, Linux::kQueueDescriptorSizeLimit))
        downloads.Remove(tildedName);
    else
        MoveOwnEntry(downloads, tildedName, downloads, descriptor, Linux::kQueueDescriptorSizeLimit);
    entry.attemptNumber = 0;
    return true;
}

} // namespace Packhall
