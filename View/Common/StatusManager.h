#pragma once

// The state of the whole system in a few values for the user interface: the
// connection status of the user's own exchanges (the status file "error" in
// the user's own state folder), the
// most advanced status of any catalogue item with its status line, whether an
// installation has just finished, and the download progress of an item.

#include "Jovix/JXBroadcaster.h"
#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXNotification.h"
#include "Jovix/JXString.h"
#include "Jovix/JXTimer.h"
#include "Model/ProductTypes.h"
#include "Model/SolutionInfo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace Packhall {

class IPHAvailableManager;

class IStatusManager : public CJXBroadcaster {
public:
    // The connection status changed; true means connected.
    class CConnectionStatusChangedNotification : public CJXNotification {
    public:
        explicit CConnectionStatusChangedNotification(bool isConnected) : connected(isConnected) {}
        bool connected;
    };

    // The process status or the item behind it changed.
    class CProcessStatusChangedNotification : public CJXNotification {
    public:
        CProcessStatusChangedNotification(const CJXString& line, bool finished)
            : statusLine(line), installationFinished(finished)
        {
        }
        CJXString statusLine;
        bool installationFinished;
    };

    virtual CJXString GetProcessStatusString() const = 0;
    virtual EProductStatus_t GetProcessStatus() const = 0;
    // True when some catalogue item has that status now.
    virtual bool HasProcessStatus(EProductStatus_t status) const = 0;
    virtual bool GetConnectionStatus() const = 0;
    // The two-letter code of the status file "error" (the outcome of the last
    // exchange that failed, such as "DE" for a full disk), its zero bytes
    // left out; none when there is no file that can be read. The file is read
    // as every shared file is (never through a link, never from a FIFO, a few
    // bytes only).
    virtual std::optional<std::string> GetStatusFileCode() const = 0;
    virtual bool NeedShowInstallationFinishedMessage() const = 0;
    // Download progress in percent of the current item, of an identifier or
    // of an item: -1 when unknown, 0 for no item.
    virtual int GetProgress() const = 0;
    virtual int GetProgress(const CJXString& identifier) const = 0;
    virtual int GetProgress(const ISolutionInfo* item) const = 0;

    // The instance of the process, made on first use together with the
    // catalogue it watches.
    static IStatusManager* GetInstance();
};

class CStatusManager : public IStatusManager, public IJXDirectoryWatcherCallbackTarget, public CJXListener {
public:
    // Watches the given catalogue (the full catalogue for the instance of the
    // process).
    explicit CStatusManager(IPHAvailableManager* catalogue);
    ~CStatusManager() override;

    CStatusManager(const CStatusManager&) = delete;
    CStatusManager& operator=(const CStatusManager&) = delete;

    CJXString GetProcessStatusString() const override;
    EProductStatus_t GetProcessStatus() const override;
    bool HasProcessStatus(EProductStatus_t status) const override;
    bool GetConnectionStatus() const override;
    std::optional<std::string> GetStatusFileCode() const override;
    bool NeedShowInstallationFinishedMessage() const override;
    int GetProgress() const override;
    int GetProgress(const CJXString& identifier) const override;
    int GetProgress(const ISolutionInfo* item) const override;

    void OnDirectoryChange(const IJXDirectoryWatcher* watcher) override;
    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override;

    // The status line of a status and the title of its item.
    static CJXString getProcessStatusString(EProductStatus_t status, const CJXString& title);

private:
    void onTimer(IJXTimer* timer);
    void updateConnectionStatus();
    void updateProcessStatus();

    IPHAvailableManager* catalogue;
    std::atomic<int> processStatus{StatusNotAvailable};
    // The record that gave the process status; compared, never read.
    std::atomic<const ISolutionInfo*> currentItem{nullptr};
    std::atomic<bool> connected{false};
    std::atomic<bool> installationFinished{false};
    // Copies taken from the current item at the last update, so that readers
    // on any thread never touch a record the catalogue may be reloading.
    mutable std::mutex currentMutex;
    CJXString statusLine;
    CJXString currentIdentifier;
    // This user's items that were ready to install or installing since the
    // last installation ended (under updateMutex): the end counts as a
    // finished installation only when one of them is installed.
    std::set<std::wstring> installingItems;
    // Serialises the updates and the deliveries.
    std::mutex updateMutex;
    std::recursive_mutex deliveryMutex;
    std::unique_ptr<IJXDirectoryWatcher> watcher;
    std::unique_ptr<IJXTimer> timer;
};

} // namespace Packhall
