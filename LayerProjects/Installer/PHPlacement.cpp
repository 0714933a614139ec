#include "LayerProjects/Installer/PHPlacement.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const char kNewMark[] = "~new-";
const char kOldMark[] = "~old-";
const char kGoneMark[] = "~gone-";
const char kAsideMark[] = "~aside-";
const char kUnpackPrefix[] = "~unpack-";
const std::size_t kSuffixLength = 6;
const char kJournalEnding[] = ".commit";
const char kRecordEnding[] = ".record";

// How many times the staged content is renamed to the item's name when
// another member puts an entry there each time the last one was moved aside.
const int kPlaceAttempts = 5;

// What stands at a name, as a later run recognises it: its inode and, where
// the file system keeps it, its birth time, so that a new file that got the
// inode of a removed one is not taken for it. The device is written down
// too (the journal's form has it) but never compared: see SameEntry.
struct SIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;   // 0.0: the file system keeps no birth time
    std::uint32_t bornNanoseconds = 0;
    bool operator==(const SIdentity&) const = default; // as written down
    bool Born() const { return bornSeconds != 0 || bornNanoseconds != 0; }
};

// Whether two identities are of one entry. Every entry is compared with one
// of the same folder, so the device is left out: a device number may be
// another after a restart (btrfs subvolumes, device-mapper volumes and NFS
// mounts are numbered anew at each boot), which is when a journal is read.
// Birth times are compared where both have one.
bool SameEntry(const SIdentity& a, const SIdentity& b)
{
    return a.inode == b.inode
        && (!a.Born() || !b.Born() || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

// The same for entries that may be missing: two missing ones are the same.
bool SameEntry(const std::optional<SIdentity>& a, const std::optional<SIdentity>& b)
{
    return a && b ? SameEntry(*a, *b) : !a && !b;
}

// The journal of one commit: where the item lies and the suffixes of its
// staged and old folders; and, in a journal of this version, what the
// commit put beside the item's names and what stood at the installed
// record's name then, so that a later run finishes the commit only while
// nobody installed or uninstalled the item since. A journal an earlier
// version wrote holds the first three lines only.
struct SJournal {
    std::string code;
    std::string area;
    std::string newSuffix;
    std::string oldSuffix;
    bool identified = false;
    SIdentity staged;                   // the staged content folder
    SIdentity stagedRecord;             // the staged installed record
    std::optional<SIdentity> record;    // the installed record, a regular file, at the commit
    bool operator==(const SJournal&) const = default;
};

bool IsSuffix(const std::string& text)
{
    if (text.size() != kSuffixLength)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool IsSafeName(const std::string& name)
{
    return IsSafePathComponent(CJXString::FromUTF8String(name.c_str()));
}

// A file or folder of this user in the folder, not a link.
bool OwnEntry(const CJXSharedFolder& folder, const std::string& name, bool isFolder)
{
    const std::optional<struct stat> st = folder.Status(name);
    return st && (isFolder ? S_ISDIR(st->st_mode) : S_ISREG(st->st_mode)) && Linux::IsOwnEntry(folder, name);
}

// The identity of the entry `name` of the folder (a link itself, never what
// it leads to); none when nothing stands there, or, with `regularOnly`,
// when it is not a regular file. When the entry cannot be looked at (for
// another reason than its absence) the answer is none too, and `failure`,
// when given and still 0, takes the reason (an errno).
std::optional<SIdentity> IdentityOf(const CJXSharedFolder& folder, const std::string& name, bool regularOnly = false,
                                    int* failure = nullptr)
{
    struct statx status;
    if (!folder.IsOpen() || !JXIsSingleName(name)
        || ::statx(folder.Fd(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                   STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0) {
        const int error = folder.IsOpen() && JXIsSingleName(name) ? errno : EBADF;
        if (failure && *failure == 0 && error != ENOENT)
            *failure = error;
        return std::nullopt;
    }
    if (regularOnly && !S_ISREG(status.stx_mode))
        return std::nullopt;
    SIdentity identity;
    identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    identity.inode = status.stx_ino;
    if (status.stx_mask & STATX_BTIME) {
        identity.bornSeconds = status.stx_btime.tv_sec;
        identity.bornNanoseconds = status.stx_btime.tv_nsec;
    }
    return identity;
}

// "device:inode:seconds.nanoseconds", or "-" for none.
std::string IdentityText(const std::optional<SIdentity>& identity)
{
    if (!identity)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64 ":%" PRId64 ".%" PRIu32, identity->device,
                  identity->inode, identity->bornSeconds, identity->bornNanoseconds);
    return text;
}

bool ParseIdentity(const std::string& text, std::optional<SIdentity>& identity, bool noneAllowed)
{
    identity.reset();
    if (text == "-")
        return noneAllowed;
    SIdentity parsed;
    int length = -1;
    if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 ".%" SCNu32 "%n", &parsed.device, &parsed.inode,
                    &parsed.bornSeconds, &parsed.bornNanoseconds, &length) != 4
        || length != static_cast<int>(text.size()))
        return false;
    identity = parsed;
    return true;
}

// Why an entry at the item's name that this user may not move (another
// user's, in a sticky folder) keeps the item out, in words for a notice.
std::string UnmovableEntryText(const CJXSharedFolder& folder, const std::string& name, const struct stat& status)
{
    return (folder.Path() / name).string() + " is " + DescribeEntry(status)
        + ", which only that user or an administrator may move or remove there";
}

// The beginning of the names of this user's unpack folders: each user's
// installer removes its own leftovers only.
std::string UnpackPrefix()
{
    return std::string(kUnpackPrefix) + std::to_string(Linux::GetActingUserId()) + "-";
}

std::string Failure(const char* what, const fs::path& path)
{
    return std::string(std::strerror(errno)) + " (" + what + " " + path.string() + ")";
}

std::string StagedName(const std::string& code, const char* mark, const std::string& suffix)
{
    return "." + code + mark + suffix;
}

std::string JournalName(const std::string& code)
{
    return "." + code + kJournalEnding;
}

std::string StagedRecordName(const std::string& code)
{
    return "." + code + kRecordEnding;
}

// The code of a name "." + code + ending, or empty.
std::string CodeOfHiddenName(const std::string& name, const std::string& ending)
{
    if (name.size() <= 1 + ending.size() || name.front() != '.'
        || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return std::string();
    return name.substr(1, name.size() - 1 - ending.size());
}

// Moves an entry within or between folders, never over another entry.
bool Rename(const CJXSharedFolder& from, const std::string& name, const CJXSharedFolder& to,
            const std::string& newName, bool replace, std::string& reason)
{
    if (from.Rename(name, to, newName, replace)) {
        InstallerStep();
        return true;
    }
    reason = Failure("moving", from.Path() / name);
    return false;
}

bool WriteJournal(const CJXSharedFolder& installed, const SJournal& journal)
{
    std::string text = journal.area + "\n" + journal.newSuffix + "\n" + journal.oldSuffix + "\n";
    if (journal.identified)
        text += IdentityText(journal.staged) + "\n" + IdentityText(journal.stagedRecord) + "\n"
            + IdentityText(journal.record) + "\n";
    return WriteFileWhole(installed, JournalName(journal.code), text, true);
}

// The journal in a file of this user, its names checked: a journal of
// another user, or one that names anything but this item's own folders, is
// not followed. Its three lines alone (an earlier version's) or with the
// identities.
bool ReadJournal(const CJXSharedFolder& installed, const std::string& code, SJournal& journal)
{
    SJXEntryRules rules = DescriptorRules(true);
    rules.maxSize = 4096;
    std::string bytes;
    if (!OwnEntry(installed, JournalName(code), false) || !installed.ReadFile(JournalName(code), bytes, rules))
        return false;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            return false;
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 3 && lines.size() != 6)
        return false;
    journal = SJournal();
    journal.code = code;
    journal.area = lines[0];
    journal.newSuffix = lines[1];
    journal.oldSuffix = lines[2];
    if (lines.size() == 6) {
        std::optional<SIdentity> staged, stagedRecord;
        if (!ParseIdentity(lines[3], staged, false) || !ParseIdentity(lines[4], stagedRecord, false)
            || !ParseIdentity(lines[5], journal.record, true))
            return false;
        journal.identified = true;
        journal.staged = *staged;
        journal.stagedRecord = *stagedRecord;
    }
    return (journal.area.empty() || IsSafeName(journal.area)) && IsSuffix(journal.newSuffix)
        && IsSuffix(journal.oldSuffix);
}

// Removes a folder of the area folder entry by entry (each a step where the
// work may be cut off), then the folder itself.
bool RemoveStepwise(const CJXSharedFolder& area, const std::string& name, std::string& reason)
{
    const CJXSharedFolder folder = area.Folder(name);
    std::vector<std::string> names;
    if (folder.IsOpen() && folder.List(names)) {
        for (const std::string& entry : names) {
            if (!folder.RemoveTree(entry)) {
                reason = Failure("removing", folder.Path() / entry);
                return false;
            }
            InstallerStep();
        }
    }
    if (!area.RemoveTree(name)) {
        reason = Failure("removing", area.Path() / name);
        return false;
    }
    InstallerStep();
    return true;
}

// The staged content of the journal is at `name` of the area folder: the
// folder this user staged (an earlier version's journal: any folder there).
bool HoldsStagedContent(const CJXSharedFolder& area, const std::string& name, const SJournal& journal)
{
    if (!journal.identified)
        return area.Status(name).has_value();
    return SameEntry(IdentityOf(area, name), journal.staged);
}

// The staged record of the journal is at `name` of Installed: the file
// this user staged (an earlier version's journal: a regular file of this
// user's there).
bool HoldsStagedRecord(const CJXSharedFolder& installed, const std::string& name, const SJournal& journal)
{
    if (!journal.identified)
        return OwnEntry(installed, name, false);
    return SameEntry(IdentityOf(installed, name, true), journal.stagedRecord);
}

// How the steps after a commit ended.
enum class ERollForward_t {
    Done,        // the new version and its record are in place
    Failed,      // a step failed (`reason` says which and why)
    // An entry this user may not move stands at the item's name (put there
    // after it was found free): the staged content cannot go in place.
    Blocked,
    ContentGone, // the staged content went before it was put in place
    RecordGone,  // the staged record went before it was put in place
};

// Renames the staged content to the item's name. Whatever stands there goes
// aside first: the old version to the journal's name for it; an entry
// another member put at the name since (the old version being aside
// already) to a name of its own, removed at once as far as this user may.
// A member who puts an entry back each time cannot keep it going; an entry
// this user may not move (another user's, in a sticky folder) blocks it.
ERollForward_t PutStagedInPlace(const CJXSharedFolder& area, const std::string& staged, const std::string& code,
                                const std::string& old, std::string& reason)
{
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        if (const std::optional<struct stat> st = area.Status(code)) {
            if (!area.MayMove(*st)) {
                reason = UnmovableEntryText(area, code, *st);
                return ERollForward_t::Blocked;
            }
            const bool first = !area.Status(old);
            const std::string aside = first ? old : StagedName(code, kOldMark, RandomSuffix());
            if (!Rename(area, code, area, aside, false, reason))
                return ERollForward_t::Failed;
            if (!first && !area.RemoveTree(aside))
                JXLog(EJXLogLevel::Warning, "what was put at %s stays at %s: %s",
                      JXLoggable((area.Path() / code).string()).c_str(),
                      JXLoggable((area.Path() / aside).string()).c_str(), std::strerror(errno));
        }
        if (area.Rename(staged, area, code, false)) {
            InstallerStep();
            return ERollForward_t::Done;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            reason = Failure("moving", area.Path() / staged);
            return ERollForward_t::Failed;
        }
    }
    reason = "an entry was put at " + (area.Path() / code).string() + " again each time the one there was moved aside";
    return ERollForward_t::Failed;
}

// The steps after the commit; each one is skipped when an earlier run did it
// already, so that a run killed anywhere here is finished by the next.
// Whatever another member made at a name these steps renew is moved aside:
// at the content's name with the old version, at the record's name as any
// whole write does. A staged part that is neither at its staged name nor
// in place (another member took it away) ends the steps: no record goes in
// place without its content.
ERollForward_t RollForward(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                           std::string& reason)
{
    const std::string& code = journal.code;
    const std::string staged = StagedName(code, kNewMark, journal.newSuffix);
    const std::string old = StagedName(code, kOldMark, journal.oldSuffix);
    if (HoldsStagedContent(area, staged, journal)) {
        if (const ERollForward_t placed = PutStagedInPlace(area, staged, code, old, reason);
            placed != ERollForward_t::Done)
            return placed;
    } else if (journal.identified && !SameEntry(IdentityOf(area, code), journal.staged)) {
        reason = "the content staged at " + (area.Path() / staged).string() + " went before it was put in place";
        return ERollForward_t::ContentGone;
    }
    // The staged record goes in place only while it is the file this user
    // wrote; a file, link, FIFO or folder at the record's name gives way.
    const std::string stagedRecord = StagedRecordName(code);
    const std::string record = code + ".phdx";
    if (HoldsStagedRecord(installed, stagedRecord, journal)) {
        if (!installed.RenameOver(stagedRecord, record)) {
            reason = Failure("putting the installed record in place at", installed.Path() / record);
            return ERollForward_t::Failed;
        }
        InstallerStep();
    } else if (journal.identified && !SameEntry(IdentityOf(installed, record, true), journal.stagedRecord)) {
        reason = "the installed record staged at " + (installed.Path() / stagedRecord).string()
            + " went before it was put in place";
        return ERollForward_t::RecordGone;
    } else if (installed.Status(stagedRecord)) {
        JXLog(EJXLogLevel::Warning, "%s is not the record this user staged: not put in place",
              JXLoggable((installed.Path() / stagedRecord).string()).c_str());
    }
    // The old version is gone from the item's name: what of it cannot be
    // removed (files another member made in it, or his own folder that stood
    // at the name) does not hold the install back. It stays aside; its
    // owner's next run removes what it can.
    if (!area.RemoveTree(old))
        JXLog(EJXLogLevel::Warning, "what was at %s before the install stays at %s: %s",
              JXLoggable((area.Path() / code).string()).c_str(), JXLoggable((area.Path() / old).string()).c_str(),
              std::strerror(errno));
    InstallerStep();
    // The journal's name is freed whatever stands there now: another member
    // may have put a folder of his there after the commit.
    if (!installed.Clear(JournalName(code))) {
        reason = Failure("removing", installed.Path() / JournalName(code));
        return ERollForward_t::Failed;
    }
    InstallerStep();
    return ERollForward_t::Done;
}

// What a later run finds of a commit.
enum class ECommitState_t {
    Unchanged, // as the commit left it: to be finished
    // Uninstalled or installed anew since (or a staged part went): not to
    // be finished
    Changed,
    Unknown,   // what stands at its names cannot be looked at: left as it is
};

// Whether the item was uninstalled or installed anew since the commit of
// the journal, by another user's installer or program (each of which holds
// the item's lock, as this run does now): then the commit is not to be
// finished, lest it undo or overwrite what they did. `why` says what shows
// it. What a member put at a name since (a link, a FIFO, a folder) is no
// such change: it gives way when the commit is finished.
ECommitState_t CommitStateOf(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                             std::string& why)
{
    const std::string& code = journal.code;
    const std::string content = (area.Path() / code).string();
    const std::string stagedName = StagedName(code, kNewMark, journal.newSuffix);
    if (!journal.identified) {
        // An earlier version's journal: only content that went from the
        // item's name after it was put there is seen.
        if (!HoldsStagedContent(area, stagedName, journal) && !OwnEntry(area, code, true)) {
            why = "the content it had put at " + content + " went";
            return ECommitState_t::Changed;
        }
        return ECommitState_t::Unchanged;
    }
    int failure = 0;
    const bool staged = SameEntry(IdentityOf(area, stagedName, false, &failure), journal.staged);
    const std::optional<SIdentity> placed = IdentityOf(area, code, false, &failure);
    const std::optional<SIdentity> now = IdentityOf(installed, code + ".phdx", true, &failure);
    const bool recordStaged =
        SameEntry(IdentityOf(installed, StagedRecordName(code), true, &failure), journal.stagedRecord);
    if (failure != 0) {
        why = std::string("what stands at its names cannot be looked at: ") + std::strerror(failure);
        return ECommitState_t::Unknown;
    }
    // A staged part gone while the installed record is still the one the
    // commit found is no uninstall or install anew (each of which renews
    // or removes the record): another member took it, and the roll forward
    // tells so.
    const bool recordAsFound = SameEntry(now, journal.record);
    if (!staged && !SameEntry(placed, journal.staged)) {
        if (recordStaged && recordAsFound)
            return ECommitState_t::Unchanged;
        why = "the content it had put at " + content + " went";
        return ECommitState_t::Changed;
    }
    const std::string record = (installed.Path() / (code + ".phdx")).string();
    if (SameEntry(now, journal.stagedRecord))
        return ECommitState_t::Unchanged;
    if (!recordStaged) {
        if (recordAsFound)
            return ECommitState_t::Unchanged;
        why = "the installed record it had staged went";
        return ECommitState_t::Changed;
    }
    if (!SameEntry(now, journal.record)) {
        why = journal.record ? (now ? "the installed record " + record + " was replaced"
                                    : "the installed record " + record + " was removed")
                             : "an installed record " + record + " was written";
        return ECommitState_t::Changed;
    }
    return ECommitState_t::Unchanged;
}

// Gives a commit up: what it staged goes (its content only while it is
// still staged), and so does its journal. The version installed before
// goes back to the item's name when nothing stands there and a record says
// the item is installed: a commit given up never leaves an installed item
// without its content. Otherwise what the commit moved aside goes, as far
// as this user may remove it. False with the reason when the journal stays.
bool DropCommit(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                std::string& reason)
{
    const std::string& code = journal.code;
    const std::string staged = StagedName(code, kNewMark, journal.newSuffix);
    const std::string old = StagedName(code, kOldMark, journal.oldSuffix);
    if (HoldsStagedContent(area, staged, journal) && !area.RemoveTree(staged))
        JXLog(EJXLogLevel::Warning, "%s stays: %s", JXLoggable((area.Path() / staged).string()).c_str(),
              std::strerror(errno));
    const std::optional<struct stat> aside = area.Status(old);
    if (aside && S_ISDIR(aside->st_mode) && !area.Status(code) && IdentityOf(installed, code + ".phdx", true)) {
        if (area.Rename(old, area, code, false))
            JXLog(EJXLogLevel::Notice, "the version of %s installed before is put back in place", code.c_str());
        else
            JXLog(EJXLogLevel::Warning, "the version of %s installed before stays at %s: %s", code.c_str(),
                  JXLoggable((area.Path() / old).string()).c_str(), std::strerror(errno));
    } else if (aside && !area.RemoveTree(old)) {
        JXLog(EJXLogLevel::Warning, "%s stays: %s", JXLoggable((area.Path() / old).string()).c_str(),
              std::strerror(errno));
    }
    if (HoldsStagedRecord(installed, StagedRecordName(code), journal))
        installed.Remove(StagedRecordName(code));
    if (!installed.Clear(JournalName(code))) {
        reason = Failure("removing", installed.Path() / JournalName(code));
        return false;
    }
    return true;
}

// Undoes a commit a staged part of which went: the new content goes back
// from the item's name where it was put there already, and the commit is
// given up, the version installed before staying or put back. False with
// the reason when the journal stays (the content cannot be taken back).
bool UndoCommit(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                std::string& reason)
{
    const std::string& code = journal.code;
    if (SameEntry(IdentityOf(area, code), journal.staged)
        && !area.Rename(code, area, StagedName(code, kNewMark, journal.newSuffix), false)) {
        reason = Failure("taking the new content back from", area.Path() / code);
        return false;
    }
    return DropCommit(area, installed, journal, reason);
}

// The new version and its record are where the commit put them.
bool InPlace(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal)
{
    return SameEntry(IdentityOf(area, journal.code), journal.staged)
        && SameEntry(IdentityOf(installed, journal.code + ".phdx", true), journal.stagedRecord);
}

// After a failed roll forward: the commit is left for later runs only where
// its journal is there for them; where it is gone (another member may have
// taken it away), it is written again. Unfinished when a later run has it
// to finish; otherwise Placed when the new version and its record are in
// place all the same, Failed when they are not.
EPlacement_t AfterFailedRollForward(const CJXSharedFolder& area, const CJXSharedFolder& installed,
                                    const SJournal& journal, const std::string& reason)
{
    const auto kept = [&] {
        SJournal read;
        return ReadJournal(installed, journal.code, read) && read == journal;
    };
    if (kept() || (WriteJournal(installed, journal) && kept())) {
        JXLog(EJXLogLevel::Warning, "the install of %s is left for the next run to finish: %s", journal.code.c_str(),
              reason.c_str());
        return EPlacement_t::Unfinished;
    }
    if (InPlace(area, installed, journal)) {
        JXLog(EJXLogLevel::Warning, "%s is installed; what was left of its install: %s", journal.code.c_str(),
              reason.c_str());
        return EPlacement_t::Placed;
    }
    JXLog(EJXLogLevel::Warning, "the install of %s can neither be finished nor left for a later run: %s",
          journal.code.c_str(), reason.c_str());
    return EPlacement_t::Failed;
}

// The item code of an agent's name ".<code><mark>XXXXXX", or empty.
std::string CodeOfStagedName(const std::string& name, const char* mark)
{
    const std::size_t markLength = std::strlen(mark);
    if (name.size() < 2 + markLength + kSuffixLength || name.front() != '.')
        return std::string();
    if (!IsSuffix(name.substr(name.size() - kSuffixLength))
        || name.compare(name.size() - kSuffixLength - markLength, markLength, mark) != 0)
        return std::string();
    return name.substr(1, name.size() - kSuffixLength - markLength - 1);
}

// Removes, in one area folder, the staged and old folders of this user that
// no journal still needs (named by "<area>/<name>") and whose item no other
// process works on now (`busy`: items whose commit waits for their lock),
// and the folders of any user that an uninstall renamed aside and that no
// process works on now.
void RemoveStagedLeftovers(const CJXSharedFolder& area, const std::string& areaName,
                           const std::set<std::string>& needed, const std::set<std::string>& busy)
{
    std::vector<std::string> names;
    if (!area.List(names))
        return;
    for (const std::string& name : names) {
        const std::string gone = CodeOfStagedName(name, kGoneMark);
        if (!gone.empty()) {
            Linux::CSharedLock lock;
            if (lock.Take(Linux::ItemLockName(gone)) != Linux::CSharedLock::EResult_t::Acquired)
                continue;
            std::string reason;
            JXLog(EJXLogLevel::Info, "removing %s, left by an uninstall that did not finish",
                  (area.Path() / name).c_str());
            if (!RemoveStepwise(area, name, reason))
                JXLog(EJXLogLevel::Warning, "%s", reason.c_str());
            continue;
        }
        std::string code = CodeOfStagedName(name, kNewMark);
        if (code.empty())
            code = CodeOfStagedName(name, kOldMark);
        if (code.empty() || needed.count(areaName + "/" + name) || busy.count(code) || !OwnEntry(area, name, true))
            continue;
        JXLog(EJXLogLevel::Info, "removing %s, left by an install that did not finish", (area.Path() / name).c_str());
        area.RemoveTree(name);
    }
}

// Whether the item is still in this user's queue (its package in
// Downloaded, or a marker of an attempt under way): its install then tells
// the user what keeps it out.
bool StillQueued(const CJXSharedFolder& installed, const std::string& code)
{
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    return (downloaded.IsOpen() && OwnEntry(downloaded, code + ".phdx", false))
        || OwnEntry(installed, "~" + code + ".phdx", false) || OwnEntry(installed, "~~" + code + ".phdx", false);
}

// A later run's look at a commit under way (the caller holds the item's
// lock): true when it is finished, or given up because the item changed
// since; false with the reason when it is left for a later run.
bool FinishOrDropCommit(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                        std::string& reason)
{
    const std::string& code = journal.code;
    std::string why;
    switch (CommitStateOf(area, installed, journal, why)) {
    case ECommitState_t::Unknown:
        reason = why;
        return false;
    case ECommitState_t::Changed:
        JXLog(EJXLogLevel::Warning,
              "the unfinished install of %s is given up: since its commit %s (the item was uninstalled or installed "
              "anew); nothing more of it is put in place",
              code.c_str(), JXLoggable(why).c_str());
        if (!DropCommit(area, installed, journal, why))
            JXLog(EJXLogLevel::Warning, "%s", why.c_str());
        return true;
    case ECommitState_t::Unchanged:
        break;
    }
    // An undone commit is told by the queued install that tries again,
    // or, where the item left the queue already (its user was told it
    // would be finished), here.
    const auto tellUndone = [&](const wchar_t* outcome) {
        if (StillQueued(installed, code))
            JXLog(EJXLogLevel::Warning, "the unfinished install of %s is undone: %s", code.c_str(), reason.c_str());
        else
            TellInstallFailure(CJXString::FromUTF8String(code.c_str()), reason, outcome);
    };
    switch (RollForward(area, installed, journal, reason)) {
    case ERollForward_t::Done:
        return true;
    case ERollForward_t::Blocked:
        // The content cannot go in place while the entry stands there, and
        // nothing of it is in place: the commit is undone. Where the old
        // version went aside already it is left, to be finished once the
        // entry is gone.
        if (area.Status(StagedName(code, kOldMark, journal.oldSuffix)) || !DropCommit(area, installed, journal, why))
            return false;
        tellUndone(L"Nothing of it was put in place; install the solution again once that entry is gone.");
        return true;
    case ERollForward_t::ContentGone:
    case ERollForward_t::RecordGone:
        if (!UndoCommit(area, installed, journal, why)) {
            reason += "; " + why;
            return false;
        }
        tellUndone(L"Nothing of it was installed; install the solution again.");
        return true;
    case ERollForward_t::Failed:
        break;
    }
    return false;
}

// The folder `name` this run has just made in `in`, opened; closed when
// another user put an entry of theirs at the name since it was made.
CJXSharedFolder OpenFolderJustMade(const CJXSharedFolder& in, const std::string& name)
{
    CJXSharedFolder folder = in.Folder(name);
    struct stat status;
    if (folder.IsOpen() && (::fstat(folder.Fd(), &status) != 0 || status.st_uid != ::geteuid()))
        return CJXSharedFolder();
    return folder;
}

} // namespace

CJXSharedFolder MakeUnpackFolder(const CJXSharedFolder& temp, std::string& name, std::string& reason)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = UnpackPrefix() + RandomSuffix();
        if (::mkdirat(temp.Fd(), name.c_str(), 0700) == 0) {
            CJXSharedFolder folder = OpenFolderJustMade(temp, name);
            if (folder.IsOpen())
                return folder;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    reason = Failure("making a folder in", temp.Path());
    name.clear();
    return CJXSharedFolder();
}

EPlacement_t PlaceSolution(const CJXSharedFolder& unpacked, const CJXSharedFolder& areaFolder, const std::string& area,
                           const std::string& code, const std::string& record, const FillStaged_t& fill,
                           std::string& reason)
{
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    if (!installed.IsOpen() || !areaFolder.IsOpen()) {
        reason = "no area folder or no Installed folder";
        return EPlacement_t::NotPlaced;
    }
    // An entry at the item's name that this user may not move (another
    // user's, in a sticky folder) would stop every roll forward of a commit:
    // it is seen before anything is staged.
    if (const std::optional<struct stat> st = areaFolder.Status(code); st && !areaFolder.MayMove(*st)) {
        reason = UnmovableEntryText(areaFolder, code, *st);
        return EPlacement_t::Blocked;
    }
    SJournal journal;
    journal.code = code;
    journal.area = area;
    journal.newSuffix = RandomSuffix();
    journal.oldSuffix = RandomSuffix();
    const std::string staged = StagedName(code, kNewMark, journal.newSuffix);

    // Staging: nothing the other programs look at changes yet.
    if (!unpacked.Rename(code, areaFolder, staged, false)) {
        if (errno != EXDEV) {
            reason = Failure("moving", unpacked.Path() / code);
            return EPlacement_t::NotPlaced;
        }
        if (::mkdirat(areaFolder.Fd(), staged.c_str(), 0777) != 0) {
            reason = Failure("making", areaFolder.Path() / staged);
            return EPlacement_t::NotPlaced;
        }
        if (!fill(OpenFolderJustMade(areaFolder, staged), reason)) {
            areaFolder.RemoveTree(staged);
            return EPlacement_t::NotPlaced;
        }
    }
    InstallerStep();
    if (!WriteFileWhole(installed, StagedRecordName(code), record, true)) {
        reason = Failure("writing", installed.Path() / StagedRecordName(code));
        areaFolder.RemoveTree(staged);
        return EPlacement_t::NotPlaced;
    }
    InstallerStep();
    // What the commit stages, and the installed record it finds: a later
    // run finishes the commit only while they are as they are now.
    const std::optional<SIdentity> stagedContent = IdentityOf(areaFolder, staged);
    const std::optional<SIdentity> stagedRecord = IdentityOf(installed, StagedRecordName(code), true);
    if (!stagedContent || !stagedRecord) {
        reason = Failure("examining", installed.Path() / StagedRecordName(code));
        areaFolder.RemoveTree(staged);
        installed.Remove(StagedRecordName(code));
        return EPlacement_t::NotPlaced;
    }
    journal.identified = true;
    journal.staged = *stagedContent;
    journal.stagedRecord = *stagedRecord;
    journal.record = IdentityOf(installed, code + ".phdx", true);
    // The commit.
    if (!WriteJournal(installed, journal)) {
        reason = Failure("writing", installed.Path() / JournalName(code));
        areaFolder.RemoveTree(staged);
        installed.Remove(StagedRecordName(code));
        return EPlacement_t::NotPlaced;
    }
    InstallerStep();
    switch (RollForward(areaFolder, installed, journal, reason)) {
    case ERollForward_t::Done:
        if (InPlace(areaFolder, installed, journal))
            return EPlacement_t::Placed;
        reason = "the new content or its record was moved away from " + (areaFolder.Path() / code).string() + " or "
            + (installed.Path() / (code + ".phdx")).string() + " as soon as it was put there";
        return EPlacement_t::Failed;
    case ERollForward_t::Blocked:
        // Nothing of the new version is in place: the commit is undone, as
        // if the entry had been there before. Only where the old version
        // went aside just before the entry came is the commit left to
        // finish once the entry is gone.
        if (!areaFolder.Status(StagedName(code, kOldMark, journal.oldSuffix))) {
            std::string why;
            if (DropCommit(areaFolder, installed, journal, why))
                return EPlacement_t::Blocked;
        }
        break;
    case ERollForward_t::ContentGone:
    case ERollForward_t::RecordGone: {
        // Another member took a staged part away: the commit is undone.
        // Where that cannot be, the journal stays for a later run to undo.
        std::string why;
        if (UndoCommit(areaFolder, installed, journal, why))
            return EPlacement_t::Undone;
        reason += "; " + why;
        break;
    }
    case ERollForward_t::Failed:
        break;
    }
    return AfterFailedRollForward(areaFolder, installed, journal, reason);
}

ERemoval_t RemoveSolution(const CJXSharedFolder& areaFolder, const std::string& code,
                          const std::function<bool()>& dropRecord, std::string& reason)
{
    const std::optional<struct stat> st = areaFolder.Status(code);
    if (!areaFolder.IsOpen() || !st)
        return ERemoval_t::Missing;
    if (!S_ISDIR(st->st_mode)) {
        reason = (areaFolder.Path() / code).string()
            + (S_ISLNK(st->st_mode) ? " is a symbolic link" : " is not a folder");
        return ERemoval_t::Refused;
    }
    // The rename commits the removal: whatever happens later, the folder
    // aside goes, here or in a later run.
    const std::string aside = StagedName(code, kGoneMark, RandomSuffix());
    if (!Rename(areaFolder, code, areaFolder, aside, false, reason))
        return ERemoval_t::Failed;
    if (!dropRecord()) {
        reason = std::string(std::strerror(errno)) + " (removing the uninstall descriptor of " + code + ")";
        return ERemoval_t::Failed;
    }
    InstallerStep();
    return RemoveStepwise(areaFolder, aside, reason) ? ERemoval_t::Removed : ERemoval_t::Incomplete;
}

void RecoverPlacements()
{
    const CJXSharedFolder content = OpenContentFolder();
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    const CJXSharedFolder temp = OpenInstallerFolder(EInstallerFolder_t::Temp);
    if (!installed.IsOpen() || !temp.IsOpen())
        return;

    // Commits under way are finished, each under its item's lock, unless the
    // item was uninstalled or installed anew since; their folders are the
    // ones still needed. A commit whose item another process works on now
    // (another user's install or uninstall of it) is left, with all it
    // staged, for a later run.
    std::set<std::string> needed;
    std::set<std::string> journals;
    std::set<std::string> busy;
    std::vector<std::string> names;
    installed.List(names);
    for (const std::string& name : names) {
        const std::string code = CodeOfHiddenName(name, kJournalEnding);
        if (code.empty() || !content.IsOpen() || !IsSafeName(code) || !OwnEntry(installed, name, false))
            continue;
        Linux::CSharedLock lock;
        if (lock.Take(Linux::ItemLockName(code)) != Linux::CSharedLock::EResult_t::Acquired) {
            InstallerLog("item " + code + " " + lock.Why() + ": its unfinished install is left for a later run");
            busy.insert(code);
            journals.insert(code);
            continue;
        }
        SJournal journal;
        if (!ReadJournal(installed, code, journal))
            continue;
        std::string reason = "the area folder " + journal.area + " cannot be opened";
        const CJXSharedFolder area = OpenAreaFolder(content, journal.area);
        if (area.IsOpen() && FinishOrDropCommit(area, installed, journal, reason))
            continue;
        JXLog(EJXLogLevel::Warning, "the install of %s cannot be finished: %s", code.c_str(), reason.c_str());
        journals.insert(code);
        needed.insert(journal.area + "/" + StagedName(code, kNewMark, journal.newSuffix));
        needed.insert(journal.area + "/" + StagedName(code, kOldMark, journal.oldSuffix));
    }

    // Staged records of attempts that never committed, the temporary files
    // of records, markers and journals that a run killed while it wrote
    // them left, and entries of this user's that were moved aside.
    for (const std::string& name : names) {
        const std::string code = CodeOfHiddenName(name, kRecordEnding);
        std::string target;
        const bool leftover = (!code.empty() && !journals.count(code))
            || (JXFileUtilities::IsWholeWriteTemporary(name, target)
                && (target.front() == '.' || (target.size() > 5 && target.ends_with(".phdx"))));
        if (leftover && OwnEntry(installed, name, false))
            installed.Remove(name);
        // What stood at a name renewed here and was moved aside, of this
        // user's own: what another user's run could not remove.
        if (!CodeOfStagedName(name, kAsideMark).empty() && Linux::IsOwnEntry(installed, name)
            && installed.RemoveTree(name))
            JXLog(EJXLogLevel::Info, "removed %s, moved aside by an install",
                  JXLoggable((installed.Path() / name).string()).c_str());
    }

    // Staged, old and uninstalled folders in the area folders.
    if (content.IsOpen()) {
        RemoveStagedLeftovers(content, std::string(), needed, busy);
        names.clear();
        content.List(names);
        for (const std::string& name : names) {
            const std::optional<struct stat> st = content.Status(name);
            if (name.front() != '.' && st && S_ISDIR(st->st_mode))
                RemoveStagedLeftovers(content.Folder(name), name, needed, busy);
        }
    }

    // Unpack folders.
    names.clear();
    temp.List(names);
    for (const std::string& name : names)
        if (name.compare(0, UnpackPrefix().size(), UnpackPrefix()) == 0 && OwnEntry(temp, name, true))
            temp.RemoveTree(name);
}

} // namespace Packhall
