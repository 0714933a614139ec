// The download of one queued item: authorization, the package into Temp
// through the server client (continuing a partial file), then the package
// and the descriptor into Downloaded, in that order, so that a program that
// sees Downloaded/<code>.phdx always finds the package beside it.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PHErrorManager.h"
#include "Model/PHItemsManager.h"
#include "Model/PHPackageRecord.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/SolutionInfo.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

using namespace PHClientTypes;

namespace {

const wchar_t kCancelCurrent[] = L"Cancel current";
const wchar_t kCancelAll[] = L"Cancel all";

// Removes a file when it exists; a refusal leaves it.
void RemoveIfPresent(const fs::path& file)
{
    boost::system::error_code ec;
    if (!file.empty())
        fs::remove(file, ec);
}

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

// The item record of the first download item of a descriptor file.
std::unique_ptr<ISolutionInfo> ReadItem(const fs::path& descriptor)
{
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateImmutableWithContentsOfFile(descriptor));
    return std::unique_ptr<ISolutionInfo>(
        ISolutionInfo::CreateWithFirstDownloadItem(document.get(), L"en-US", false));
}

} // namespace

void CancelDownload(const CJXString& code, const fs::path& partialPath)
{
    const fs::path selected = PathManager::ProvideSelectedDirectory();
    boost::system::error_code ec;
    if (selected.empty() || !fs::is_directory(selected, ec))
        return;
    // Another user's queued item of the same code is that user's to drop.
    const fs::path queued = selected / StringToPath(code + L".phdx");
    if (Linux::IsOwnEntry(queued))
        RemoveIfPresent(queued);
    RemoveIfPresent(partialPath);
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (!window.empty() && IsApplicationAlreadyRunning(window))
        RunApplication(window, CJXString(L"KVPH_CANCELDOWNLOAD=") + code);
}

bool CPHDownloaderApp::ResumeDownloadTildedFile()
{
    const fs::path downloads = PathManager::ProvideDownloadsDirectory();
    if (downloads.empty())
        return true;
    // A listing that fails is started again, a few times; then the cycle
    // counts as failed and the back-off decides when to look again.
    for (int listing = 0; listing < 3; ++listing) {
        boost::system::error_code ec;
        std::vector<fs::path> tilded;
        for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            boost::system::error_code statusError;
            // Other users' downloads are their agents' to continue.
            if (name[0] == '~' && boost::algorithm::to_lower_copy(it->path().extension().string()) == ".phdx"
                && !fs::is_directory(it->symlink_status(statusError)) && !statusError
                && Linux::IsOwnEntry(it->path()))
                tilded.push_back(it->path());
        }
        if (ec)
            continue;
        for (const fs::path& entry : tilded) {
            // This agent writes "~<code>.phdx" whole, holding the item of
            // that code. Anything else cannot be continued: it is set aside
            // once, never tried again at every cycle.
            std::unique_ptr<ISolutionInfo> item = ReadItem(entry);
            if (!item || !IsSafePathComponent(item->identifier)
                || StringToPath(L"~" + item->identifier) != entry.stem()) {
                Linux::SetAsideUnreadable(entry);
                continue;
            }
            Linux::CSharedLock itemLock;
            if (itemLock.Take(Linux::ItemLockName(item->identifier.GetUTF8Buffer()))
                != Linux::CSharedLock::EResult_t::Acquired)
                return false;
            boost::system::error_code existsError;
            if (!fs::exists(entry, existsError))
                continue;
            return DownloadSolutionByTildedPhdx(entry);
        }
        return true;
    }
    return false;
}

bool CPHDownloaderApp::TakeOverItemFiles(const CJXString& code)
{
    const std::string name = code.GetUTF8Buffer();
    const fs::path downloads = PathManager::ProvideDownloadsDirectory();
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory();
    const fs::path temp = PathManager::ProvideTempDirectory();
    const fs::path held[] = {downloads / ("~" + name + ".phdx"), downloads / (name + ".phdx"),
                             installed / ("~" + name + ".phdx"), installed / ("~~" + name + ".phdx")};
    for (const fs::path& file : held) {
        const std::optional<uid_t> owner = Linux::GetEntryOwner(file);
        if (owner && *owner != Linux::GetActingUserId())
            return false;
    }
    boost::system::error_code ec;
    std::vector<fs::path> foreign;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.compare(0, name.size() + 1, name + ".") == 0 && it->path().extension() == ".tmp"
            && !Linux::IsOwnEntry(it->path()))
            foreign.push_back(it->path());
    }
    for (const fs::path& file : foreign)
        RemoveIfPresent(file);
    return true;
}

bool CPHDownloaderApp::DownloadSolutionByTildedPhdx(const fs::path& path)
{
    // A file-system error fails the item; it never ends the agent.
    try {
        boost::system::error_code ec;
        if (path.empty() || path.filename().string()[0] != '~' || !fs::exists(path, ec))
            return false;
        std::unique_ptr<ISolutionInfo> item = ReadItem(path);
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
    RemoveIfPresent(m_takenEntry);
}

void CPHDownloaderApp::DropQueue()
{
    CancelAllDownloads();
    RemoveIfPresent(m_takenEntry);
}

bool CPHDownloaderApp::Authorize(const fs::path& tilded, const CJXString& code)
{
    const Result_t auth = Client().CheckLoginAndPassword();
    if (auth.resultKind == ResultOk)
        return true;
    RemoveIfPresent(tilded);
    if (auth.resultKind == ResultRejected || (auth.resultKind == ResultRefused && auth.httpStatus == 403)) {
        WriteErrorLog(Result_t(ResultRejected));
        DropQueue();
        ShowNetworkForbiddenErrorBalloon(auth);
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
    if (arrived)
        return FinishDownload(tilded, code, fileName, filePath, digest, entry);

    RemoveIfPresent(tilded);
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
        RemoveIfPresent(StringToPath(filePath));
        ShowNetworkErrorBalloon(result);
    } else if (result.resultKind != ResultOk && result.actionHeader == kCancelAll) {
        DropQueue();
        ShowNetworkErrorBalloon(result);
    }
    // Any other failure keeps the queued descriptor and the partial file:
    // the next cycle continues where this one stopped.
    return false;
}

bool CPHDownloaderApp::FinishDownload(const fs::path& tilded, const CJXString& code, const CJXString& fileName,
                                      const CJXString& filePath, const std::string& digest, SDownloadEntry& entry)
{
    const fs::path downloads = PathManager::ProvideDownloadsDirectory();
    const fs::path selected = PathManager::ProvideSelectedDirectory();
    const fs::path partial = StringToPath(filePath);
    if (downloads.empty() || partial.empty())
        return false;

    // The user's record of what this downloader fetched (the digest taken
    // while the package was written), made before the package leaves Temp
    // so that the installer never sees a package of this download without
    // it. A failure keeps everything for the next cycle, which finds the
    // partial file complete and hashes it again.
    if (digest.empty() || !SavePackageRecord(code, digest))
        return false;
    if (!phMoveFile(partial, downloads / StringToPath(code + L"." + PackageExtension(fileName)), true))
        return false;
    RemoveIfPresent(DownloadResumeRecord(code));

    // The queued entry this item was taken from leaves Selected; a resumed
    // item has the standard name.
    fs::path queued = m_takenEntry;
    if (queued.empty() && !selected.empty() && Linux::IsOwnEntry(selected / StringToPath(code + L".phdx")))
        queued = selected / StringToPath(code + L".phdx");
    const fs::path descriptor = downloads / StringToPath(code + L".phdx");
    if (!queued.empty() && phMoveFile(queued, descriptor, true))
        RemoveIfPresent(tilded);
    else
        phMoveFile(tilded, descriptor, true);
    entry.attemptNumber = 0;
    return true;
}

} // namespace Packhall
