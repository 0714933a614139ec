#pragma once
// The installer agent: rounds over the install and uninstall queues held as
// files in the product folder, and the events that other programs report on
// its command line.
//
// Queue files of one item X:
//   Downloaded/X.phdx    X waits to be installed; its package lies beside it
//   Downloaded/~X.phdx   X is being downloaded (never picked here)
//   Installed/~X.phdx    an install attempt of X has started
//   Installed/~~X.phdx   a resumed (second) attempt of X has started
//   Installed/X.phdx     X is installed
//   Uninstall/X.phdx     X waits to be uninstalled
//   Uninstall/~X.phdx    an outside uninstaller holds X (never picked here)
//   Uninstall/~~X.phdx   purge request for X in Uninstall

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <set>

namespace Packhall {

extern const CJXString strFinished;            // "finished"
extern const CJXString strUninstallFinished;   // "unfinished"
extern const CJXString strUninstallCancelled;  // "uncanceled"

class CPHInstallerApp {
public:
    static CPHInstallerApp* GetInstance();

    // Takes the event word and the item code from the command line; with
    // fewer than two arguments both stay empty.
    void SetArguments(int argc, const char* const* argv);
    // Handles the event, or processes the queues when there is none. Answers
    // the exit status: 0, or 1 when a file-system failure ended the run.
    int Run();

    CJXString eventWord;
    CJXString itemCode;
};

// An item whose lock another process holds (another user's download,
// install or uninstall of the code) is looked at again every second for this
// long before it is postponed and its user told.
inline constexpr long kHeldItemWaitSeconds = 60;
// While postponed items stay queued the run goes on: after each wait of
// the postponed back-off (Linux::PostponedDelay) it looks at their locks
// again, without a wait, and takes those that are free, with nobody
// starting the installer again. After Linux::kPostponedLooks looks (about a
// day) the run ends and the items wait for the next run.

// How one step of a round, or one item operation, ended.
enum class EStep_t {
    NoWork,          // the step found nothing to do
    Handled,         // an item was handed over (whatever its outcome)
    Failed,          // a file-system failure ended the step
    EndRun,          // the product's own new installer runs: end at once
};

// One round: the purge, then at most one resumed install, one uninstall and
// one install, each with the item's lock held; an item another process
// works on waits for a later round. Handled when any of the three found
// work.
EStep_t RunRound();

// The purge at the start of each round.
bool CleanDoubleTilded();
EStep_t ResumeInstallTildedFile();
EStep_t ProcessUninstall();
EStep_t ProcessInstallation();
// True when a round would find work now.
bool HasQueuedWork();

// Marker updates of one item; false when the file system refused. What
// stands at a name they free or renew and is not theirs (another member's
// folder, FIFO or link) is moved aside as far as it cannot be removed.
bool Finished(const CJXString& code);
bool UninstallFinished(const CJXString& code);
bool UninstallCanceled(const CJXString& code);
// Removes every Downloaded entry of the code (any leading "~", any
// extension, files and folders) and every "__MACOSX" entry that belongs to
// the acting user.
bool RemoveDownloads(const CJXString& code);

// Items whose install failed for want of room in this run: their packages
// wait in Downloaded for the next run, and the rounds of this run leave them
// alone. A run starts with none.
void HoldBack(const CJXString& code);

typedef std::set<CJXString> CodeSet_t;
// Codes of the files (not folders) whose names begin with "~~"; with
// `ownOnly` only of the acting user's files.
bool findDoubleTildedInInstalled(const boost::filesystem::path& folder, CodeSet_t& codes, bool ownOnly = false);
// Removes the entries of the folder whose code is in the set and, when the
// extension is not empty, whose extension equals it; with `markersOnly` only
// the entries whose name begins with "~", with `ownOnly` only the acting
// user's.
bool removeFilesWithIdsFromFolder(const CodeSet_t& codes, const boost::filesystem::path& folder,
                                  const std::string& extension, bool markersOnly = false, bool ownOnly = false);

} // namespace Packhall
