#pragma once

// The downloader agent: cycles over the Selected queue that download each
// queued item's package into Downloaded and start the installer, with a
// back-off between failed cycles.
//
// All progress lives in files, so the process may be killed at any moment:
// the queued descriptor stays in Selected until its package has arrived, the
// tilded descriptor "~<code>.phdx" in Downloaded marks the item being
// downloaded, and the partial download file in Temp keeps the bytes already
// received. A later copy continues from there.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CJXSharedFolder;

namespace Packhall {

class IPHPackhallClient;
namespace Linux {
class CSharedLock;
}

// One row of the back-off table: the wait after a failed cycle and how many
// failed cycles the row serves.
struct SBackOffRow {
    boost::posix_time::time_duration delay;
    std::uint32_t cycles;
};

// The program's own names live in its own namespace, so that no other
// library of the system can define the same name.
namespace Downloader {
extern const SBackOffRow aBadConnectionTemporaryTimeout[19];
}

// After this many failed cycles in a row (and the wait after the next one)
// the agent gives up.
inline constexpr std::uint32_t kRetryLimit = 18143;

// An item whose lock another process holds (another user's download or
// install of the same code) is looked at again every second for this long.
inline constexpr long kItemLockWaitSeconds = 60;
// After this many waits in a row that found an item's lock still held, the
// user is told once and the item is postponed: later cycles look at its lock
// once, without waiting, and while it stays queued the agent keeps running
// and looks again after each wait of the postponed back-off
// (Linux::PostponedDelay), so that it is taken up within a few minutes of
// its lock being free; after about a day of such looks (Linux::
// kPostponedLooks) the agent ends and the item waits for its next start. An
// item whose lock cannot be had because the lock file
// cannot be used is postponed at once, without a wait: the file does not
// mend itself within a minute.
inline constexpr unsigned kItemLockWaits = 3;
// After this many tries in a row of one item that the server let run out of
// time (it took the request, then sent too little), the user is told, once a
// run, that the server is too slow; the item stays queued and is tried on.
inline constexpr unsigned kSlowTriesBeforeNotice = 3;

// The row that serves the failed cycle counted by retryCounter (failed cycles
// before this one since the last success).
const SBackOffRow& ChooseBackOffRow(std::uint32_t retryCounter);

// True when the last component of the path begins with ".".
bool is_dotfile(const boost::filesystem::path& path);

// Made at the start of every cycle: notes whether items were queued then, so
// that the window application is asked to show its connect-to-account notice
// when the cycle finds no account and items were waiting for one.
class ShowConnectToAccount {
public:
    ShowConnectToAccount();
    // Sends the notice when both flags are set.
    ~ShowConnectToAccount();
    ShowConnectToAccount(const ShowConnectToAccount&) = delete;
    ShowConnectToAccount& operator=(const ShowConnectToAccount&) = delete;

    // Starts the window application with "KVPH_SHOWCONNECTTOACCAUNTMSG"
    // when it is running (the new copy hands it to the running one).
    static void SendShowConnectToAccountMessage();

    bool showMessage;
    bool hasQueuedItems;
};

// Drops one item from the queue: its queued descriptor in Selected (when it
// is the acting user's) and the partial download file (when a path is
// given), both removed through their folders, and tells a running window
// application "KVPH_CANCELDOWNLOAD=" + code.
void CancelDownload(const CJXString& code, const boost::filesystem::path& partialPath);

// What the agent takes from outside; every member has a default.
struct SDownloaderEnvironment {
    // The current UTC time.
    std::function<boost::posix_time::ptime()> now;
    // Blocks until the given UTC time.
    std::function<void(const boost::posix_time::ptime&)> sleepUntil;
    // The server client; null: the process-wide one.
    IPHPackhallClient* client = nullptr;
};

class CPHDownloaderApp {
public:
    // Per-item state of the server's download protocol.
    struct SDownloadEntry {
        CJXString downloadId;
        std::int32_t attemptNumber = 0;
    };

    // The process-wide agent with the real clock, sleeps and client.
    static CPHDownloaderApp* GetInstance();

    explicit CPHDownloaderApp(SDownloaderEnvironment environment = SDownloaderEnvironment());
    CPHDownloaderApp(const CPHDownloaderApp&) = delete;
    CPHDownloaderApp& operator=(const CPHDownloaderApp&) = delete;

    // The whole life of the agent: a single instance runs cycles with the
    // back-off between failed ones (and, while postponed items stay queued,
    // more cycles on the postponed back-off), then starts the installer and
    // returns.
    void Run();

    // One cycle. True: nothing more can be done now (the queue went through
    // without failure, no usable account, offline mode). False: a download
    // failed; try again after a wait.
    bool DownloadSelectedAndStartInstaller();

    // Continues the first tilded descriptor left in Downloaded whose item
    // lock is free. True when there was nothing to continue or the download
    // succeeded. An item whose lock is not free is not waited for here: its
    // queued entry in Selected waits its turn in the pass.
    bool ResumeDownloadTildedFile();

    // Downloads the item of one tilded descriptor in Downloaded. True when the
    // package and the descriptor are in Downloaded.
    bool DownloadSolutionByTildedPhdx(const boost::filesystem::path& path);

    std::uint32_t retryCounter;
    std::map<CJXString, SDownloadEntry> downloadTable;

private:
    // One pass over a snapshot of Selected; sets failed and answers whether
    // an item arrived (so another pass is due). The items that can be
    // taken at once go first; an item whose lock another process holds is
    // waited for after them.
    bool DownloadSelectedPass(const CJXSharedFolder& selected, bool& failed);
    // How one entry of a pass ended.
    enum class EEntry_t { NotArrived, Arrived, Held };
    // Without `wait`, an entry whose item lock is not free at the first
    // look is left as it is (Held), for the waiting look after the others.
    EEntry_t DownloadSelectedEntry(const CJXSharedFolder& selected, const std::string& name, bool& failed,
                                   bool wait);
    // The entries of Selected a pass may take: regular files of the user's
    // own whose names do not begin with "."; false when it cannot be listed.
    static bool TakableEntries(const CJXSharedFolder& selected, std::vector<std::string>& takable);
    bool DownloadItem(const boost::filesystem::path& tilded, const CJXString& code);
    // Takes the item's lock, waiting up to kItemLockWaitSeconds while
    // another process holds it. When it stays so, one log line says what
    // keeps it (and after kItemLockWaits such waits a notice says what keeps
    // it and what an administrator can do, and the item is postponed: looked
    // at once a cycle, without a wait); `failed` is set unless the item is
    // postponed, so that a later cycle tries it again. A lock file that
    // cannot be used postpones the item at once. Without `wait` the lock is
    // looked at once, and nothing is said or counted.
    // `stillQueued`, when given, tells during a wait whether the queued
    // entry is still there: an entry removed meanwhile (the user cancelled,
    // or the queue was emptied) is waited for no longer, and the log says
    // that it left the queue.
    bool TakeItemLock(Linux::CSharedLock& lock, const CJXString& code, bool& failed, bool wait = true,
                      const std::function<bool()>& stillQueued = {});
    // The lock file cannot be used: the item is postponed without a wait,
    // and the first time in the run the user is told, once for every item.
    void PostponeForUnusableLockFile(const CJXString& code, const Linux::CSharedLock& lock);
    // Waits `delay` for postponed items; returns early when queued work
    // arrives meanwhile.
    void WaitForPostponed(const boost::posix_time::time_duration& delay);
    // Counts a failed try of an item that the server let run out of time and
    // tells the user once a run; any other outcome starts the count again.
    void NoteSlowTry(const CJXString& code, const PHClientTypes::Result_t& result);
    // Drops the user's queue (no usable account, offline mode) with a log
    // line saying why when it held items of the user's, and, with
    // `tellUser`, a notice to the user.
    void CancelQueue(const char* why, bool tellUser);
    // A queued entry of the user's own that cannot be used as an item (it
    // cannot be read, is no item document, or names an unusable code): the
    // user is told once and it is set aside, never tried again.
    void SetAsideUnusable(const CJXSharedFolder& selected, const std::string& name, const std::string& why);
    // Called with the item's lock held. False when files (regular files;
    // nothing else at their names counts) of the code in Downloaded or
    // Installed belong to another user: that user's download or install of
    // it is under way or interrupted; `waitingFor` then names the file and
    // its owner. Otherwise removes the partial downloads of the code that
    // other users left in Temp, so that no foreign bytes become part of this
    // user's package.
    bool TakeOverItemFiles(const CJXString& code, std::string& waitingFor);
    // The item waits behind another user's file of it (`entry`): it is
    // postponed, looked at again on the postponed back-off, and once it has
    // waited kItemLockWaits looks in a row the user is told, once.
    void WaitBehindAnotherUser(const CJXString& code, const std::string& entry);
    // Authorizes; on a failure handles the server's answer and answers false.
    bool Authorize(const boost::filesystem::path& tilded, const CJXString& code);
    // Drop the current item, or the whole queue, from the queue; the
    // Selected entry the item was taken from goes too.
    void DropItem(const CJXString& code);
    void DropQueue();
    void RemoveTakenEntry();
    bool FinishDownload(const boost::filesystem::path& tilded, const CJXString& code, const CJXString& fileName,
                        const CJXString& filePath, const std::string& digest, SDownloadEntry& entry);
    void Sleep(const boost::posix_time::time_duration& delay);
    void StartInstaller();
    // The files of Selected that a pass could take, by name, with their
    // inode and modification time: what the agent last looked at, to tell
    // whether work arrived after the cycles ended.
    struct SEntryStamp {
        unsigned long long inode;
        long long seconds;
        long nanoseconds;
        bool operator==(const SEntryStamp&) const = default;
    };
    std::map<std::string, SEntryStamp> SelectedEntries() const;
    // True when Selected holds a file that the last look did not see.
    bool WorkArrived() const;
    IPHPackhallClient& Client();

    SDownloaderEnvironment m_environment;
    unsigned m_failedAuthorizations = 0;
    // The name of the entry of Selected that the current item was taken
    // from; it is the one removed when the package has arrived.
    std::string m_takenEntry;
    std::map<std::string, SEntryStamp> m_lastSeen;
    // Items whose lock was found held, with the waits in a row that ended so
    // (kItemLockWaits or more: postponed).
    std::map<CJXString, unsigned> m_heldWaits;
    // Set by a cycle that passed a postponed item by, which is still queued.
    bool m_postponedQueued = false;
    // The looks at postponed items since an item last arrived.
    std::uint32_t m_postponedRetries = 0;
    bool m_toldLockFileUnusable = false;
    // Items waiting behind another user's files, with the looks in a row
    // that found them there.
    std::map<CJXString, unsigned> m_foreignWaits;
    // Tries in a row, by item, that the server let run out of time.
    std::map<CJXString, unsigned> m_slowTries;
    bool m_toldTooSlow = false;
    bool m_toldQueueUnavailable = false;
    // Queued entries the user was told about, which could not be set aside.
    std::set<std::string> m_toldUnusable;
};

} // namespace Packhall
