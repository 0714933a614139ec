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

// What stands at a name, as a later run recognises it: its device and inode
// and, where the file system keeps it, its birth time, so that a new file
// that got the inode of a removed one is not taken for it.
struct SIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
    bool operator==(const SIdentity&) const = default;
};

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
// when it is not a regular file.
std::optional<SIdentity> IdentityOf(const CJXSharedFolder& folder, const std::string& name, bool regularOnly = false)
{
    struct statx status;
    if (!folder.IsOpen() || !JXIsSingleName(name)
        || ::statx(folder.Fd(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                   STATX_TYPE | STATX_INO | STATX_BTIME, &status) != 0
        || (regularOnly && !S_ISREG(status.stx_mode)))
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

// What the entry is, in words for a notice ("a symbolic link").
std::string KindOfEntry(const struct stat& status)
{
    if (S_ISLNK(status.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISDIR(status.st_mode))
        return "a folder";
    if (S_ISREG(status.st_mode))
        return "a file";
    return "an entry";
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
    return IdentityOf(area, name) == journal.staged;
}

// The staged record of the journal is at `name` of Installed: the file
// this user staged (an earlier version's journal: a regular file of this
// user's there).
bool HoldsStagedRecord(const CJXSharedFolder& installed, const std::string& name, const SJournal& journal)
{
    if (!journal.identified)
        return OwnEntry(installed, name, false);
    return IdentityOf(installed, name, true) == journal.stagedRecord;
}

// Renames the staged content to the item's name. Whatever stands there goes
// aside first: the old version to the journal's name for it; an entry
// another member put at the name since (the old version being aside
// already) to a name of its own, removed at once as far as this user may.
// A member who puts an entry back each time cannot keep it going.
bool PutStagedInPlace(const CJXSharedFolder& area, const std::string& staged, const std::string& code,
                      const std::string& old, std::string& reason)
{
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        if (area.Status(code)) {
            const bool first = !area.Status(old);
            const std::string aside = first ? old : StagedName(code, kOldMark, RandomSuffix());
            if (!Rename(area, code, area, aside, false, reason))
                return false;
            if (!first && !area.RemoveTree(aside))
                JXLog(EJXLogLevel::Warning, "what was put at %s stays at %s: %s",
                      JXLoggable((area.Path() / code).string()).c_str(),
                      JXLoggable((area.Path() / aside).string()).c_str(), std::strerror(errno));
        }
        if (area.Rename(staged, area, code, false)) {
            InstallerStep();
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            reason = Failure("moving", area.Path() / staged);
            return false;
        }
    }
    reason = "an entry was put at " + (area.Path() / code).string() + " again each time the one there was moved aside";
    return false;
}

// The steps after the commit; each one is skipped when an earlier run did it
// already, so that a run killed anywhere here is finished by the next.
// Whatever another member made at a name these steps renew is moved aside:
// at the content's name with the old version, at the record's name as any
// whole write does.
bool RollForward(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                 std::string& reason)
{
    const std::string& code = journal.code;
    const std::string staged = StagedName(code, kNewMark, journal.newSuffix);
    const std::string old = StagedName(code, kOldMark, journal.oldSuffix);
    if (HoldsStagedContent(area, staged, journal) && !PutStagedInPlace(area, staged, code, old, reason))
        return false;
    // The staged record goes in place only while it is the file this user
    // wrote; a file, link, FIFO or folder at the record's name gives way.
    const std::string stagedRecord = StagedRecordName(code);
    const std::string record = code + ".phdx";
    if (installed.Status(stagedRecord)) {
        if (!HoldsStagedRecord(installed, stagedRecord, journal)) {
            JXLog(EJXLogLevel::Warning, "%s is not the record this user staged: not put in place",
                  JXLoggable((installed.Path() / stagedRecord).string()).c_str());
        } else if (!installed.RenameOver(stagedRecord, record)) {
            reason = Failure("putting the installed record in place at", installed.Path() / record);
            return false;
        }
        InstallerStep();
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
        return false;
    }
    InstallerStep();
    return true;
}

// Whether the item was uninstalled or installed anew since the commit of
// the journal, by another user's installer or program (each of which holds
// the item's lock, as this run does now): then the commit is not to be
// finished, lest it undo or overwrite what they did. `why` says what shows
// it. What a member put at a name since (a link, a FIFO, a folder) is no
// such change: it gives way when the commit is finished.
bool ChangedSinceCommit(const CJXSharedFolder& area, const CJXSharedFolder& installed, const SJournal& journal,
                        std::string& why)
{
    const std::string& code = journal.code;
    const std::string content = (area.Path() / code).string();
    const bool staged = HoldsStagedContent(area, StagedName(code, kNewMark, journal.newSuffix), journal);
    if (!journal.identified) {
        // An earlier version's journal: only content that went from the
        // item's name after it was put there is seen.
        if (!staged && !OwnEntry(area, code, true)) {
            why = "the content it had put at " + content + " went";
            return true;
        }
        return false;
    }
    if (!staged && IdentityOf(area, code) != journal.staged) {
        why = "the content it had put at " + content + " went";
        return true;
    }
    const std::string record = (installed.Path() / (code + ".phdx")).string();
    const std::optional<SIdentity> now = IdentityOf(installed, code + ".phdx", true);
    if (now == journal.stagedRecord)
        return false;
    if (!HoldsStagedRecord(installed, StagedRecordName(code), journal)) {
        why = "the installed record it had staged went";
        return true;
    }
    if (now != journal.record) {
        why = journal.record ? (now ? "the installed record " + record + " was replaced"
                                    : "the installed record " + record + " was removed")
                             : "an installed record " + record + " was written";
        return true;
    }
    return false;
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
    if (IdentityOf(area, journal.code) == journal.staged
        && IdentityOf(installed, journal.code + ".phdx", true) == journal.stagedRecord) {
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
        reason = (areaFolder.Path() / code).string() + " is " + KindOfEntry(*st) + " of user "
            + Linux::UserName(st->st_uid) + ", which only that user or an administrator may move or remove there";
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
    if (!RollForward(areaFolder, installed, journal, reason))
        return AfterFailedRollForward(areaFolder, installed, journal, reason);
    return EPlacement_t::Placed;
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
        if (area.IsOpen()) {
            std::string changed;
            if (ChangedSinceCommit(area, installed, journal, changed)) {
                JXLog(EJXLogLevel::Warning,
                      "the unfinished install of %s is given up: since its commit %s (the item was uninstalled or "
                      "installed anew); nothing more of it is put in place",
                      code.c_str(), JXLoggable(changed).c_str());
                if (!installed.Clear(JournalName(code)))
                    JXLog(EJXLogLevel::Warning, "%s cannot be removed: %s",
                          JXLoggable((installed.Path() / name).string()).c_str(), std::strerror(errno));
                continue;
            }
            if (RollForward(area, installed, journal, reason))
                continue;
        }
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
