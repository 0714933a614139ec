#include "View/Common/StatusManager.h"

#include "Jovix/JXSharedFolder.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Packhall {

namespace fs = boost::filesystem;

namespace {

const unsigned kStatusFolderLatencyMs = 100;
const int kTimerIntervalMs = 1000;

} // namespace

IStatusManager* IStatusManager::GetInstance()
{
    static CStatusManager instance(IPHAvailableManager::GetInstance(ProductTypeAll));
    return &instance;
}

CStatusManager::CStatusManager(IPHAvailableManager* watched)
    : catalogue(watched)
{
    const fs::path state = PathManager::ProvideUserStateDirectory();
    if (!state.empty())
        watcher.reset(IJXDirectoryWatcher::Create(state, this, kStatusFolderLatencyMs));
    timer = IJXTimer::Create(this, &CStatusManager::onTimer, nullptr);
    timer->Start(kTimerIntervalMs, true);
    if (catalogue)
        catalogue->AddListener(this);
    updateProcessStatus();
    updateConnectionStatus();
}

CStatusManager::~CStatusManager()
{
    timer.reset();
    watcher.reset();
}

CJXString CStatusManager::getProcessStatusString(EProductStatus_t status, const CJXString& title)
{
    switch (status) {
    case StatusWaitingForDownload:
        return CJXString(L"Download Paused");
    case StatusReadyToInstall:
        return CJXString(L"Ready to install ") + title;
    case StatusDownloading:
        return CJXString(L"Downloading ") + title + L"...";
    case StatusInstalling:
        return CJXString(L"Installing ") + title + L"...";
    default:
        return CJXString();
    }
}

CJXString CStatusManager::GetProcessStatusString() const
{
    std::lock_guard<std::mutex> lock(currentMutex);
    return statusLine;
}

EProductStatus_t CStatusManager::GetProcessStatus() const
{
    return static_cast<EProductStatus_t>(processStatus.load());
}

bool CStatusManager::HasProcessStatus(EProductStatus_t status) const
{
    if (!catalogue)
        return false;
    std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
    for (const ISolutionInfo* item = catalogue->GetFirstProduct(); item; item = catalogue->GetNextProduct()) {
        if (catalogue->GetProductStatus(item) == status)
            return true;
    }
    return false;
}

bool CStatusManager::GetConnectionStatus() const
{
    return connected.load();
}

std::optional<std::string> CStatusManager::GetStatusFileCode() const
{
    const fs::path state = PathManager::ProvideUserStateDirectory();
    std::string bytes;
    if (state.empty() || !ReadSharedFile(CJXSharedFolder::Open(state), "error", SSharedFileLimits::kStatus, bytes))
        return std::nullopt;
    std::string code;
    for (char c : bytes)
        if (c != '\0')
            code += c;
    return code;
}

bool CStatusManager::NeedShowInstallationFinishedMessage() const
{
    return installationFinished.load();
}

int CStatusManager::GetProgress() const
{
    CJXString identifier;
    {
        std::lock_guard<std::mutex> lock(currentMutex);
        identifier = currentIdentifier;
    }
    return GetProgress(identifier);
}

int CStatusManager::GetProgress(const ISolutionInfo* item) const
{
    if (!item)
        return 0;
    return GetProgress(item->identifier);
}

int CStatusManager::GetProgress(const CJXString& identifier) const
{
    if (identifier.IsEmpty())
        return 0;
    int result = -1;
    std::time_t newest = std::numeric_limits<std::time_t>::min();
    bool first = true;
    // The Temp folder is listed and its entries looked at through its
    // descriptor; only regular files count (a link is not followed).
    const CJXSharedFolder temp = CJXSharedFolder::Open(PathManager::ProvideTempDirectory());
    std::vector<std::string> names;
    if (!temp.List(names))
        return -1;
    // The item's files begin with the identifier and a dot: any other name
    // (however many a member put there) is passed over on its bytes, without
    // a conversion or a look-up.
    const std::string prefix = StringToPath(identifier).string() + ".";
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Partial downloads are named identifier "." total "." stamp ".tmp".
        const CJXString stem = PathToString(fs::path(name).stem());
        if (!stem.HasPrefix(identifier))
            continue;
        const unsigned long length = identifier.Length();
        // Only this item's files: the identifier must end at a dot, so an
        // identifier that is the beginning of another one does not match
        // the other item's files.
        if (stem.Length() <= length || stem.GetBuffer()[length] != L'.')
            continue;
        CJXString total = stem.SubString(length + 1, CJXString::InvalidPos);
        const unsigned long dot = total.Find(L".");
        if (dot != CJXString::InvalidPos)
            total.Truncate(dot);

        const std::optional<struct stat> st = temp.Status(name);
        if (!st)
            return -1;
        if (!S_ISREG(st->st_mode))
            continue;
        if (!first && !(st->st_mtime > newest))
            continue;
        first = false;
        newest = st->st_mtime;

        bool ok = false;
        const double expected = total.ToDouble(&ok);
        if (!ok || !std::isfinite(expected) || expected <= 0) {
            result = -1; // no usable total: progress unknown
            continue;
        }
        const double percent = static_cast<double>(st->st_size) * 100.0 / expected;
        result = percent >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(percent);
    }
    return result;
}

void CStatusManager::OnDirectoryChange(const IJXDirectoryWatcher*)
{
    updateConnectionStatus();
}

bool CStatusManager::OnNotify(const CJXBroadcaster*, CJXNotification*)
{
    updateProcessStatus();
    return true;
}

void CStatusManager::onTimer(IJXTimer*)
{
    updateProcessStatus();
}

void CStatusManager::updateConnectionStatus()
{
    bool nowConnected;
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        const fs::path state = PathManager::ProvideUserStateDirectory();
        if (state.empty())
            return; // cannot tell: keep the last known status
        boost::system::error_code ec;
        const fs::file_status status = fs::symlink_status(state / "error", ec);
        if (ec && status.type() != fs::file_not_found)
            return; // cannot tell: keep the last known status
        nowConnected = !fs::exists(status);
        if (nowConnected == connected.load())
            return;
        connected.store(nowConnected);
    }
    CConnectionStatusChangedNotification notice(nowConnected);
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    NotifyAll(&notice);
}

void CStatusManager::updateProcessStatus()
{
    // The scan holds only the catalogue's lock, and the stored values are
    // changed only after it is released, so no other lock is ever taken
    // while holding the catalogue's.
    EProductStatus_t best = StatusNotAvailable;
    const ISolutionInfo* bestItem = nullptr;
    CJXString line;
    CJXString identifier;
    std::set<std::wstring> installing;
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        installing = installingItems;
    }
    // Of the items of this installation: one installed (its record in
    // place, no marker of an attempt beside it), and one whose attempt's
    // marker is still there (the installer is not done with it).
    bool installedOne = false;
    bool markerLeft = false;
    IInstalledManager* records = IInstalledManager::GetInstance();
    if (catalogue) {
        std::lock_guard<std::recursive_mutex> lock(catalogue->Io_mutex());
        for (const ISolutionInfo* item : catalogue->GetProductsInOrder()) {
            const EProductStatus_t status = catalogue->GetProductStatus(item);
            // Downloads and installs of other users of the machine are
            // theirs to be told about: the status line and the finished
            // installation follow this user's own items only.
            const bool own = status < StatusWaitingForDownload || catalogue->IsQueuedByThisUser(item);
            if (status > best && own) {
                best = status;
                bestItem = item;
            }
            const std::wstring code(item->identifier.GetBuffer());
            if ((status == StatusReadyToInstall || status == StatusInstalling) && own) {
                installing.insert(code);
            } else if (status == StatusInstalled && installing.count(code) && records) {
                std::lock_guard<std::recursive_mutex> recordLock(records->Io_mutex());
                const ISolutionInfo* record = records->GetProductByIdentifier(item->identifier);
                (record && record->isTilded ? markerLeft : installedOne) = true;
            }
        }
        line = getProcessStatusString(best, bestItem ? bestItem->title : CJXString());
        if (bestItem)
            identifier = bestItem->identifier;
    }

    bool finished;
    {
        std::lock_guard<std::mutex> lock(updateMutex);
        const EProductStatus_t stored = static_cast<EProductStatus_t>(processStatus.load());
        // An installation ends once none of this user's items is ready to
        // install, downloading or installing, and the installer is done
        // with each (no marker left). One that installed nothing (its items
        // refused or kept out, as their notices say) is not told as
        // finished.
        const bool ended = best != StatusReadyToInstall && best != StatusDownloading && best != StatusInstalling
                           && !markerLeft;
        finished = !installing.empty() && ended && installedOne;
        installationFinished.store(finished);
        if (ended)
            installing.clear();
        installingItems.swap(installing);
        {
            std::lock_guard<std::mutex> current(currentMutex);
            // The end of an installation is told even where the status
            // line stays (it went already while the installer finished).
            if (!finished && best == stored && bestItem == currentItem.load() && line == statusLine)
                return;
            statusLine = line;
            currentIdentifier = identifier;
        }
        processStatus.store(best);
        currentItem.store(bestItem);
    }
    CProcessStatusChangedNotification notice(line, finished);
    std::lock_guard<std::recursive_mutex> delivery(deliveryMutex);
    NotifyAll(&notice);
}

} // namespace Packhall
