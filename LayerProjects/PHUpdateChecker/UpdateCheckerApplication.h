#pragma once
// The update checker agent: the launch sequence, one full check, the
// 5-minute timer with its back-off, the three updates (profile, catalogue,
// news), the status file, the account and network alerts, the usage report,
// the login item and the rebuild of the search index.
//
// Everything runs on the main thread. Time comes from a clock object that
// tests replace, so the timer's decisions can be driven without waiting.

#include "Model/PHErrorManager.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <memory>
#include <optional>

class IJXTimer;

namespace Packhall {

class IPHPackhallClient;

// Local wall-clock time and sleeping, as the agent sees them.
class IPHUpdateClock {
public:
    virtual ~IPHUpdateClock() = default;
    // The local time in whole seconds.
    virtual boost::posix_time::ptime Now() = 0;
    // Blocks the calling thread until the local time has reached `until`.
    virtual void SleepUntil(const boost::posix_time::ptime& until) = 0;
};

class IUpdateCheckerApplication {
public:
    // false when the agent is not to stay (the caller then ends): another
    // copy of it runs, or the user cannot use the folders every user shares.
    virtual bool Run(bool interactive) = 0;
    virtual SUpdatesResult RunOnce(bool interactive) = 0;
    // Applies a catalogue document file; false when it is not one.
    virtual bool OpenDocument(const CJXString& path) = 0;
    virtual SUpdatesResult UpdateProductsAndProfile() = 0;
    virtual SUpdatesResult UpdateProfile() = 0;
    virtual SUpdatesResult UpdateProductsInfo() = 0;
    virtual void ResetMessageBoxCounter(int value) = 0;
    virtual void SetSilentMode(bool on) = 0;
    virtual void SetSyncCallbackMode(bool on) = 0;
    virtual void SetAfterStart(bool on) = 0;
    // Deletes the Selected folder with everything in it.
    virtual void CancelDownload() = 0;
    // Deletes the Available folder with everything in it.
    virtual void CleanAvailable() = 0;
    // Rebuilds the search index file and tells a running window application.
    virtual void CreateIndex() = 0;

    // The one application object of the process, made on the first call.
    static IUpdateCheckerApplication* GetInstance();

protected:
    ~IUpdateCheckerApplication() = default;
};

// The intervals the timer uses after failed checks, indexed by the back-off
// row. The program's own names live in its own namespace, so that no other
// library of the system can define the same name.
namespace UpdateChecker {
extern const std::array<boost::posix_time::time_duration, 9> aBadConnectionTemporaryTimeout;
}

// The product version the usage report carries.
extern const wchar_t* const kUpdateCheckerProductVersion;

class CUpdateCheckerApplication : public IUpdateCheckerApplication {
public:
    CUpdateCheckerApplication();
    ~CUpdateCheckerApplication();
    CUpdateCheckerApplication(const CUpdateCheckerApplication&) = delete;
    CUpdateCheckerApplication& operator=(const CUpdateCheckerApplication&) = delete;

    static CUpdateCheckerApplication& Instance();

    bool Run(bool interactive) override;
    SUpdatesResult RunOnce(bool interactive) override;
    bool OpenDocument(const CJXString& path) override;
    SUpdatesResult UpdateProductsAndProfile() override;
    SUpdatesResult UpdateProfile() override;
    SUpdatesResult UpdateProductsInfo() override;
    void ResetMessageBoxCounter(int value) override { messageBoxCounter = value; }
    void SetSilentMode(bool on) override { silentMode = on; }
    void SetSyncCallbackMode(bool on) override { syncCallbackMode = on; }
    void SetAfterStart(bool on) override { afterStart = on; }
    void CancelDownload() override;
    void CleanAvailable() override;
    void CreateIndex() override;

    // One tick of the 5-minute timer.
    void OnTimer();

    // The clock in use; null goes back to the system clock. The clock must
    // outlive its use.
    void SetClock(IPHUpdateClock* clock);

    // State, for the launch code and for tests.
    int GetBadConnectionIndex() const { return badConnectionIndex; }
    int GetMessageBoxCounter() const { return messageBoxCounter; }
    bool IsSilentMode() const { return silentMode; }
    bool IsSyncCallbackMode() const { return syncCallbackMode; }
    bool IsAfterStart() const { return afterStart; }
    bool HasCheckTimer() const { return checkTimer != nullptr; }
    // Answers the single-instance question in place of the platform's lock
    // (tests run several copies of one test program side by side).
    void SetAnotherCopyRunning(bool running) { anotherCopy = running; }
    // Asked once per process: the first answer takes the single-instance lock.
    bool AnotherCopyRuns();

private:
    SUpdatesResult updateProfile(IPHPackhallClient* client);
    SUpdatesResult updateProductsInfo(IPHPackhallClient* client);
    SUpdatesResult updateNews(IPHPackhallClient* client);
    // One check as the launch and the timer run it, bounded in time as a
    // whole: catalogue and profile, then the news. Answers the outcome of
    // catalogue and profile.
    SUpdatesResult checkWithNews();
    bool hasAvailableItems() const;
    void performRunCheck(EUpdateResult result);
    void onTimer(IJXTimer* timer);
    IPHUpdateClock& clock();
    // When the settings name no catalogue server: the reason in the log and,
    // unless silent or the window about to start explains it, in an alert.
    void ExplainMissingServer(bool windowStarts);
    // True when the user cannot work with the folders every user shares (a
    // user outside the product's group, a machine without the install): what
    // to do about it, in the window's words, is said once per process, in
    // the log and, unless silent, in an alert.
    bool ExplainUnusableSharedFolders();

    int badConnectionIndex = -1;
    int messageBoxCounter = 0;
    bool silentMode = false;
    bool afterStart = false;
    std::unique_ptr<IJXTimer> checkTimer;
    bool syncCallbackMode = false;

    // A document of a kind is not fetched again while one of that kind is
    // being applied (a "getProfile" inside a profile document would
    // otherwise recurse without end).
    bool profileInProgress = false;
    bool productsInProgress = false;
    std::optional<bool> anotherCopy;
    IPHUpdateClock* testClock = nullptr;
    bool notSetUpExplained = false;
    bool sharedFoldersExplained = false;
};

// Gives the server client the account, installation and proxy values of the
// freshly re-read preferences.
void preparePHClient(IPHPackhallClient* client);

} // namespace Packhall
