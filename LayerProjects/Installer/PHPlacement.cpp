#include "LayerProjects/Installer/PHPlacement.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <sys/stat.h>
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

// The journal of one commit: where the item lies and the suffixes of its
// staged and old folders.
struct SJournal {
    std::string code;
    std::string area;
    std::string newSuffix;
    std::string oldSuffix;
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
    return WriteFileWhole(installed, JournalName(journal.code),
                          journal.area + "\n" + journal.newSuffix + "\n" + journal.oldSuffix + "\n", true);
}

// The journal in a file of this user, its names checked: a journal of
// another user, or one that names anything but this item's own folders, is
// not followed.
bool ReadJournal(const CJXSharedFolder& installed, const std::string& code, SJournal& journal)
{
    SJXEntryRules rules = DescriptorRules(true);
    rules.maxSize = 4096;
    std::string bytes;
    if (!OwnEntry(installed, JournalName(code), false) || !installed.ReadFile(JournalName(code), bytes, rules))
        return false;
    std::istringstream lines(bytes);
    journal.code = code;
    std::getline(lines, journal.area);
    std::getline(lines, journal.newSuffix);
    std::getline(lines, journal.oldSuffix);
    return lines && (journal.area.empty() || IsSafeName(journal.area)) && IsSuffix(journal.newSuffix)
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
    if (area.Status(staged)) {
        if (area.Status(code) && !Rename(area, code, area, old, false, reason))
            return false;
        if (!Rename(area, staged, area, code, false, reason))
            return false;
    }
    // The staged record goes in place only while it is the file this user
    // wrote; a file, link, FIFO or folder at the record's name gives way.
    const std::string stagedRecord = StagedRecordName(code);
    const std::string record = code + ".phdx";
    if (installed.Status(stagedRecord)) {
        if (!OwnEntry(installed, stagedRecord, false)) {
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
    if (!installed.Remove(JournalName(code))) {
        reason = Failure("removing", installed.Path() / JournalName(code));
        return false;
    }
    InstallerStep();
    return true;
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
// no journal still needs (named by "<area>/<name>"), and the folders of any
// user that an uninstall renamed aside and that no process works on now.
void RemoveStagedLeftovers(const CJXSharedFolder& area, const std::string& areaName,
                           const std::set<std::string>& needed)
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
        if ((CodeOfStagedName(name, kNewMark).empty() && CodeOfStagedName(name, kOldMark).empty())
            || needed.count(areaName + "/" + name) || !OwnEntry(area, name, true))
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
    SJournal journal{code, area, RandomSuffix(), RandomSuffix()};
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
    // The commit.
    if (!WriteJournal(installed, journal)) {
        reason = Failure("writing", installed.Path() / JournalName(code));
        areaFolder.RemoveTree(staged);
        installed.Remove(StagedRecordName(code));
        return EPlacement_t::NotPlaced;
    }
    InstallerStep();
    if (!RollForward(areaFolder, installed, journal, reason)) {
        // The next run finishes it from the journal.
        JXLog(EJXLogLevel::Warning, "the install of %s is left for the next run to finish: %s", code.c_str(),
              reason.c_str());
        return EPlacement_t::Unfinished;
    }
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

    // Commits under way are finished; their folders are the ones still needed.
    std::set<std::string> needed;
    std::set<std::string> journals;
    std::vector<std::string> names;
    installed.List(names);
    for (const std::string& name : names) {
        const std::string code = CodeOfHiddenName(name, kJournalEnding);
        SJournal journal;
        if (code.empty() || !content.IsOpen() || !IsSafeName(code) || !ReadJournal(installed, code, journal))
            continue;
        std::string reason = "the area folder " + journal.area + " cannot be opened";
        const CJXSharedFolder area = OpenAreaFolder(content, journal.area);
        if (!area.IsOpen() || !RollForward(area, installed, journal, reason)) {
            JXLog(EJXLogLevel::Warning, "the install of %s cannot be finished: %s", code.c_str(), reason.c_str());
            journals.insert(code);
            needed.insert(journal.area + "/" + StagedName(code, kNewMark, journal.newSuffix));
            needed.insert(journal.area + "/" + StagedName(code, kOldMark, journal.oldSuffix));
        }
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
        RemoveStagedLeftovers(content, std::string(), needed);
        names.clear();
        content.List(names);
        for (const std::string& name : names) {
            const std::optional<struct stat> st = content.Status(name);
            if (name.front() != '.' && st && S_ISDIR(st->st_mode))
                RemoveStagedLeftovers(content.Folder(name), name, needed);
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
