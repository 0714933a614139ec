#pragma once
// The install bridge between the page and the agents. The window
// application's reference to its main browser lives here: the browser client
// sets `mainBrowser` when the main browser comes into being and clears it when
// it closes; code that runs page script outside a page request takes the
// browser from here and does nothing while it is 0.
//
// Installs, uninstalls and cancels that the page asks for change the queue
// folders and start or stop the agents; while one of them is open, a 100 ms
// timer on the main run loop watches the item statuses and the queue folders
// and reports to the page through its functions eventProgressDownloading,
// eventReadyForInstall, eventInstalled, onUninstallItem and
// onCancelUninstallItem.
//
// Threads: everything but the three queries and `mainBrowser` belongs to the
// main thread. The queries run on the engine's IO worker and read only the
// catalogue (under its lock) and the status manager.

#include "Jovix/JXString.h"
#include "Jovix/JXTimer.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"
#include "Model/ProductTypes.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>

class KVPHInstallManager {
public:
    static KVPHInstallManager* getInstance();

    // Written on the main thread, read from any thread.
    std::atomic<KVPHBrowserId> mainBrowser{0};

    // Queues the catalogue item for download (unless it is already queued or
    // on its way), starts the menu-bar agent, which starts the downloader,
    // and reports the item's progress until it is installed. Nothing in
    // offline mode (the user is told) or for an item the catalogue lacks.
    void InstallItem(const CJXString& code);
    // Hands the installed item to the installer (Installed/<code>.phdx moved
    // into Uninstall) and reports when the installer is done or cancelled.
    void UnInstallItem(const CJXString& code);
    // Stops a running downloader and waits for its end, removes the item's
    // queue entry, package, partial downloads and unpack folder, and starts
    // the downloader again when it ran and other items are still queued.
    void doCancelDownload(const std::string& code);

    // The 100 ms tick.
    void timerProc(IJXTimer* timer);
    // Runs function('code') in the page.
    void executeCallback(const CJXString& code, const char* function);

    // Queries of the page, answered on the engine's IO worker.
    // Percent of the item's partial download; -1 when it cannot be told.
    int get_download_progress(const std::string& code);
    // Catalogue items waiting for download or downloading.
    void get_downloading_products(std::set<std::string>& codes);
    // Catalogue items ready to install or installing.
    void get_installing_products(std::set<std::string>& codes);
    // The items of both lists above that this user queued: the machine's
    // queues hold every user's items, but only the user who queued an item
    // is told when it stops.
    void get_own_queued_products(std::set<std::string>& codes);
    // Why downloads were dropped, in words, from the status file that the
    // downloader writes when one fails ("DE", a full disk: "There is not
    // enough free space on the disk."), or why a check failed (the update
    // checker's codes: "WE", a reply that could not be written here: "The
    // catalogue could not be saved on this computer."); empty when the
    // status file names no such reason.
    std::string get_download_stop_reason();

    // What is open, for the window's own checks.
    bool IsTimerRunning() const { return timerRunning; }
    const std::set<CJXString>& InstallingIds() const { return installingIds; }
    const std::set<CJXString>& UninstallingIds() const { return uninstallingIds; }

private:
    void startTimer();
    void get_products_by_status(std::set<std::string>& codes, Packhall::EProductStatus_t first,
                                Packhall::EProductStatus_t second, bool ownOnly = false);

    std::unique_ptr<IJXTimer> progressTimer;
    bool timerRunning = false;
    std::set<CJXString> installingIds;
    std::set<CJXString> uninstallingIds;
};
