#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/InstalledManager.h"
#include "Model/PHErrorManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "View/Common/StatusManager.h"

#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Packhall;
namespace fs = boost::filesystem;

namespace {

constexpr int kTickMilliseconds = 100;
constexpr int kDeleteAttempts = 10;
constexpr auto kDeleteRetry = std::chrono::milliseconds(100);
// How long a cancel waits for a stopped downloader to be gone.
constexpr auto kDownloaderEndLimit = std::chrono::seconds(5);
constexpr auto kDownloaderEndPoll = std::chrono::milliseconds(5);

IPHAvailableManager* Catalogue()
{
    return IPHAvailableManager::GetInstance(ProductTypeAll);
}

// The queue folders, reached through the one way into the shared folders:
// every entry is looked at, listed and removed through them, never by a path
// that a link planted in place of a folder could lead elsewhere.
CJXSharedFolder QueueFolder(const fs::path& folder)
{
    return folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
}

bool Exists(const CJXSharedFolder& folder, const std::string& name)
{
    return folder.Status(name).has_value();
}

// True while the window's collection of installed items, which the page's
// queries read, still lists the item. It follows its folder a moment after
// the files change.
bool StillListedInstalled(const CJXString& code)
{
    IInstalledManager* installed = IInstalledManager::GetInstance();
    std::lock_guard<std::recursive_mutex> lock(installed->Io_mutex());
    return installed->GetProductByIdentifier(code) != nullptr;
}

fs::path QueueFile(const fs::path& folder, const std::string& name)
{
    return PathManager::InFolder(folder, name);
}

// Ends every running copy of the downloader and waits until none is left,
// so that no download writes into a file after it was deleted.
void StopDownloader(const fs::path& downloader)
{
    const auto deadline = std::chrono::steady_clock::now() + kDownloaderEndLimit;
    while (IsApplicationAlreadyRunning(downloader) && std::chrono::steady_clock::now() < deadline) {
        TerminateApplication(downloader);
        std::this_thread::sleep_for(kDownloaderEndPoll);
    }
}

// Deletes the entry (a folder with everything in it, a link as a link),
// trying again while it resists, up to ten times.
void DeleteWithRetries(const CJXSharedFolder& folder, const std::string& name)
{
    for (int attempt = 0; attempt < kDeleteAttempts && Exists(folder, name); ++attempt) {
        if (folder.RemoveTree(name) && !Exists(folder, name))
            return;
        std::this_thread::sleep_for(kDeleteRetry);
    }
}

bool FolderHasEntries(const CJXSharedFolder& folder)
{
    std::vector<std::string> names;
    return folder.List(names) && !names.empty();
}

} // namespace

KVPHInstallManager* KVPHInstallManager::getInstance()
{
    static KVPHInstallManager* instance = new KVPHInstallManager();
    return instance;
}

void KVPHInstallManager::startTimer()
{
    progressTimer = IJXTimer::Create(this, &KVPHInstallManager::timerProc, nullptr);
    timerRunning = progressTimer->Start(kTickMilliseconds, true);
}

void KVPHInstallManager::InstallItem(const CJXString& code)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    if (preferences->GetCheckupTimeInterval() == IPreferencesManager::timeOfflineInterval) {
        ShowOfflineModeMessage();
        return;
    }
    IPHAvailableManager* catalogue = Catalogue();
    if (catalogue == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
        const ISolutionInfo* item = catalogue->GetProductByIdentifier(code);
        if (item == nullptr)
            return;
        const EProductStatus_t status = catalogue->GetProductStatus(item);
        // Items already queued, on their way or installing are left as they
        // are; the others are queued (again).
        if (status == StatusInstalled || status == StatusNotInstalled || status == StatusUpdateAvailable)
            catalogue->SelectProductToInstall(item);
    }
    // The agent, and the downloader for the item queued: an agent that
    // already runs starts nothing on a second start.
    RunApplication(PathManager::GetBalloonModulePath(), CJXString());
    RunApplication(PathManager::GetDownloaderModulePath(), CJXString());
    startTimer();
    installingIds.insert(code);
}

void KVPHInstallManager::UnInstallItem(const CJXString& code)
{
    if (!IsSafePathComponent(code))
        return;
    const std::string name = JXUtf8(code) + ".phdx";
    // A queue folder that cannot be made: the move does not happen, which
    // the page learns from the events that follow.
    phMoveFile(QueueFile(PathManager::ProvideCurrUserInstalledDirectory(), name),
               QueueFile(PathManager::ProvideUninstallDirectory(), name), true);
    RunApplication(PathManager::GetInstallerModulePath(), CJXString());
    uninstallingIds.insert(code);
    startTimer();
}

void KVPHInstallManager::doCancelDownload(const std::string& code)
{
    const CJXString identifier = KVPHWide(code);
    if (!IsSafePathComponent(identifier))
        return;
    const fs::path downloader = PathManager::GetDownloaderModulePath();
    const bool running = IsApplicationAlreadyRunning(downloader);
    if (running)
        StopDownloader(downloader);

    // Folders that cannot be had hold nothing to delete.
    const CJXSharedFolder selected = QueueFolder(PathManager::ProvideSelectedDirectory());
    const CJXSharedFolder downloads = QueueFolder(PathManager::ProvideDownloadsDirectory());
    const CJXSharedFolder temp = QueueFolder(PathManager::ProvideTempDirectory());
    std::vector<std::pair<const CJXSharedFolder*, std::string>> doomed = {{&selected, code + ".phdx"},
                                                                          {&downloads, "~" + code + ".phdx"}};
    installingIds.erase(identifier);
    // The item's package, under whatever extension the server gave it.
    std::vector<std::string> names;
    downloads.List(names);
    for (const std::string& name : names) {
        std::string extension = name.size() > code.size() + 1 ? name.substr(code.size() + 1) : std::string();
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.compare(0, code.size() + 1, code + ".") == 0 && !extension.empty()
            && extension.find('.') == std::string::npos && extension != "phdx")
            doomed.emplace_back(&downloads, name);
    }
    // The item's partial downloads ("<code>.<total>.<stamp>.tmp") and its
    // unpack folder "<code>"; not the files of items whose codes merely
    // begin with this one.
    names.clear();
    temp.List(names);
    for (const std::string& name : names)
        if (name == code || name.compare(0, code.size() + 1, code + ".") == 0)
            doomed.emplace_back(&temp, name);
    // A cancel drops the user's own item: another user's files of the code
    // are that user's download.
    for (const auto& [folder, name] : doomed)
        if (Packhall::Linux::IsOwnEntry(*folder, name))
            DeleteWithRetries(*folder, name);
    if (running && FolderHasEntries(selected))
        RunApplication(downloader, CJXString());
}

void KVPHInstallManager::executeCallback(const CJXString& code, const char* function)
{
    RunPageScript(std::string(function) + "('" + KVPHEscapeScriptString(JXUtf8(code)) + "')");
}

void KVPHInstallManager::timerProc(IJXTimer*)
{
    const bool browser = mainBrowser.load() != 0;
    if (browser && !installingIds.empty()) {
        IStatusManager* status = IStatusManager::GetInstance();
        if (status->HasProcessStatus(StatusDownloading)) {
            std::set<std::string> codes;
            get_downloading_products(codes);
            for (const std::string& code : codes) {
                const int percent = get_download_progress(code);
                if (percent > 99)
                    executeCallback(KVPHWide(code), "eventReadyForInstall");
                else
                    RunPageScript("eventProgressDownloading('" + KVPHEscapeScriptString(code) + "', " +
                                  std::to_string(percent) + ")");
            }
        }
        if (status->HasProcessStatus(StatusReadyToInstall) || status->HasProcessStatus(StatusInstalling)) {
            std::set<std::string> codes;
            get_installing_products(codes);
            for (const std::string& code : codes)
                executeCallback(KVPHWide(code), "eventReadyForInstall");
        }
        if (IPHAvailableManager* catalogue = Catalogue()) {
            const std::set<CJXString> open = installingIds;
            std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
            for (const CJXString& code : open) {
                const ISolutionInfo* item = catalogue->GetProductByIdentifier(code);
                if (item != nullptr && catalogue->GetProductStatus(item) == StatusInstalled) {
                    executeCallback(code, "eventInstalled");
                    installingIds.erase(code);
                }
            }
        }
    }
    if (browser && !uninstallingIds.empty()) {
        const CJXSharedFolder installed = QueueFolder(PathManager::ProvideCurrUserInstalledDirectory());
        const CJXSharedFolder uninstall = QueueFolder(PathManager::ProvideUninstallDirectory());
        if (!installed.IsOpen() || !uninstall.IsOpen())
            return; // the folders cannot be looked at: try again next tick
        // At most one uninstall is reported per tick.
        for (const CJXString& code : uninstallingIds) {
            const std::string name = JXUtf8(code) + ".phdx";
            const char* event = nullptr;
            if (Exists(installed, name))
                event = "onCancelUninstallItem";
            // Done once the installer's files are gone and the installed
            // collection has let the item go: the page lists its states
            // afresh on the event.
            else if (!Exists(uninstall, name) && !Exists(uninstall, "~" + name) && !StillListedInstalled(code))
                event = "onUninstallItem";
            if (event != nullptr) {
                const CJXString done = code;
                uninstallingIds.erase(done);
                executeCallback(done, event);
                return;
            }
        }
    }
    if (installingIds.empty() && uninstallingIds.empty() && progressTimer) {
        progressTimer->Stop();
        timerRunning = false;
    }
}

int KVPHInstallManager::get_download_progress(const std::string& code)
{
    return IStatusManager::GetInstance()->GetProgress(KVPHWide(code));
}

std::string KVPHInstallManager::get_download_stop_reason()
{
    const std::optional<std::string> code = IStatusManager::GetInstance()->GetStatusFileCode();
    if (!code)
        return std::string();
    if (*code == "DE")
        return "There is not enough free space on the disk.";
    if (*code == Packhall::kStatusCodeWriteFailed)
        return "The catalogue could not be saved on this computer.";
    if (*code == Packhall::kStatusCodeTooSlow)
        return "Server too slow. " + JXDescribeTransferFailure(EJXTransferFailure::eTooSlow, std::string());
    if (*code == "NE" || *code == "UE" || *code == "IE")
        return "The connection to the server failed.";
    if (*code == "BA" || *code == "NR")
        return "The account was not accepted.";
    if (*code == "SA")
        return "The account was not accepted. " + JXUtf8(Packhall::PHServerSettings::DescribeRefusedAccount());
    return std::string();
}

void KVPHInstallManager::get_downloading_products(std::set<std::string>& codes)
{
    get_products_by_status(codes, StatusWaitingForDownload, StatusDownloading);
}

void KVPHInstallManager::get_installing_products(std::set<std::string>& codes)
{
    get_products_by_status(codes, StatusInstalling, StatusReadyToInstall);
}

void KVPHInstallManager::get_own_queued_products(std::set<std::string>& codes)
{
    get_products_by_status(codes, StatusWaitingForDownload, StatusDownloading, true);
    get_products_by_status(codes, StatusInstalling, StatusReadyToInstall, true);
}

// The identifiers of the catalogue items in either status (with `ownOnly`,
// those this user queued), walked in identifier order while the catalogue is
// locked.
void KVPHInstallManager::get_products_by_status(std::set<std::string>& codes, EProductStatus_t first,
                                                EProductStatus_t second, bool ownOnly)
{
    IPHAvailableManager* catalogue = Catalogue();
    if (catalogue == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
    for (const ISolutionInfo* item = catalogue->GetFirstProduct(); item; item = catalogue->GetNextProduct()) {
        const EProductStatus_t status = catalogue->GetProductStatus(item);
        if ((status == first || status == second) && (!ownOnly || catalogue->IsQueuedByThisUser(item)))
            codes.insert(JXUtf8(item->identifier));
    }
}
