#include "LayerProjects/Installer/PHInstallerApp.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPlacement.h"
#include "LayerProjects/Installer/PHUninstallItem.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

const CJXString strFinished(L"finished");
const CJXString strUninstallFinished(L"unfinished");
const CJXString strUninstallCancelled(L"uncanceled");

namespace {

// How often a pass or scan starts again after a file-system error before it
// counts as having found nothing.
constexpr int kMaxRestarts = 3;

// Whether a queue entry, a regular file of one name, is one the step takes:
// judged from its name and the one status the listing's pass took of it.
typedef std::function<bool(const std::string& name, const struct stat& status)> EntryTest_t;

enum class EScan_t { Found, None, Error };

// True when the name is one a queue descriptor can have: "<code>.phdx",
// with leading "~" for the markers, where the code is a single name that is
// not hidden, holds no control character and fits a file name. Any other
// name is no item's, whatever the entry holds, and is never opened.
bool IsDescriptorName(const std::string& name)
{
    if (name.size() > 255 || !IsDescriptorExtension(EntryExtension(name)))
        return false;
    const std::string code = WithoutTildes(EntryName(name));
    if (code.empty() || code.front() == '.' || !JXIsSingleName(code))
        return false;
    return std::none_of(code.begin(), code.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The entries of one listing of the folder, in directory order, that are
// regular files of one name at a descriptor's name and pass the test. What
// another member of the group may have put in a queue (a link, a FIFO, a
// folder, a second name of some file, any number of files at other names)
// is never handed to an item operation, and is passed over in one step: a
// name that no descriptor can have costs no look-up at all, any other entry
// one status. A line says how many entries with a descriptor's name were
// passed over for what they are, once for each number a folder shows in a
// run (a run that waits for postponed items lists the queues again and
// again).
EScan_t Candidates(const CJXSharedFolder& folder, const EntryTest_t& test, std::vector<fs::path>& found)
{
    std::vector<std::string> names;
    if (!folder.List(names))
        return EScan_t::Error;
    std::size_t passedOver = 0;
    for (const std::string& name : names) {
        if (!IsDescriptorExtension(EntryExtension(name)))
            continue;
        const std::optional<struct stat> st = IsDescriptorName(name) ? folder.Status(name) : std::nullopt;
        if (!st || !S_ISREG(st->st_mode) || st->st_nlink != 1) {
            ++passedOver;
            continue;
        }
        if (test(name, *st))
            found.push_back(folder.Path() / name);
    }
    static std::map<std::string, std::size_t> told;
    std::size_t& lastTold = told[folder.Path().string()];
    if (passedOver != 0 && passedOver != lastTold)
        InstallerLog(folder.Path().string() + ": " + std::to_string(passedOver) + " of " + std::to_string(names.size())
                     + " entries passed over: a descriptor's name, but no item's name, or not a regular file of one "
                       "name");
    lastTold = passedOver;
    return found.empty() ? EScan_t::None : EScan_t::Found;
}

// Takes the lock of the entry's item; false while another process works on
// the item.
bool LockItem(const fs::path& entry, Linux::CSharedLock& lock)
{
    return lock.Take(Linux::ItemLockName(EntryCode(entry).GetUTF8Buffer())) == Linux::CSharedLock::EResult_t::Acquired;
}

// The items whose lock stayed held by another process while this run waited
// for it (postponed): this run's rounds pass them by until a later look
// finds their lock free. A run starts with none.
std::set<CJXString>& WaitedOut()
{
    static std::set<CJXString> codes;
    return codes;
}

// The items this run has told its user about (the empty code: the lock file
// that cannot be used): a later wait for one of them in the same run tells
// nothing again.
std::set<CJXString>& ToldPostponed()
{
    static std::set<CJXString> codes;
    return codes;
}

// Takes the lock of the entry's item, waiting up to kHeldItemWaitSeconds
// while it cannot be had (another process, such as another user's
// download, install or uninstall of the code, holds it, or the lock file
// cannot be used). When it stays so, the item is postponed: one log line,
// and (once a run) a notice to the user that says what keeps it and what an
// administrator can do.
bool LockItemWaiting(EInstallerFolder_t which, const fs::path& entry, Linux::CSharedLock& lock)
{
    const CJXString code = EntryCode(entry);
    if (WaitedOut().count(code) != 0)
        return false;
    const std::string name = Linux::ItemLockName(code.GetUTF8Buffer());
    const bool uninstall = which == EInstallerFolder_t::Uninstall;
    const CJXString title(uninstall ? L"Uninstall postponed." : L"Installation postponed.");
    const std::string done = uninstall ? "uninstalled" : "installed";
    for (long waited = 0;; ++waited) {
        const Linux::CSharedLock::EResult_t taken = lock.Take(name);
        if (taken == Linux::CSharedLock::EResult_t::Acquired)
            return true;
        // A lock file that cannot be used does not mend itself within the
        // minute: every item is postponed at once, and the user told once a
        // run for all of them.
        if (taken == Linux::CSharedLock::EResult_t::Unavailable) {
            WaitedOut().insert(code);
            InstallerLog("item " + JXUtf8(code) + " " + lock.Why() + ": it is postponed");
            if (!ToldPostponed().insert(CJXString()).second)
                return false;
            ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), title,
                              CJXString::FromUTF8String(("The queued solutions " + lock.Why()
                                                         + ". They stay queued and are " + done
                                                         + " by themselves once it can be used. " + lock.Remedy())
                                                            .c_str()));
            return false;
        }
        if (waited == kHeldItemWaitSeconds) {
            WaitedOut().insert(code);
            InstallerLog("item " + JXUtf8(code) + " " + lock.Why()
                         + ": it is postponed, and its lock is looked at again every few minutes");
            if (!ToldPostponed().insert(code).second)
                return false;
            ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), title,
                              CJXString::FromUTF8String((JXUtf8(code) + " " + lock.Why() + ". It stays queued and is "
                                                         + done + " by itself once it is free. " + lock.Remedy())
                                                            .c_str()));
            return false;
        }
        InstallerSleep(1);
    }
}

// True while a postponed item of this run is still queued (its descriptor
// in Uninstall, or in Downloaded).
bool PostponedStillQueued()
{
    const CJXSharedFolder uninstall = OpenInstallerFolder(EInstallerFolder_t::Uninstall);
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    for (const CJXString& code : WaitedOut()) {
        const std::string name = JXUtf8(code) + ".phdx";
        if ((uninstall.IsOpen() && uninstall.Status(name)) || (downloaded.IsOpen() && downloaded.Status(name)))
            return true;
    }
    return false;
}

// The look-th wait for the postponed items (from 0), ended early by queued
// work that can be taken; then the postponed items whose lock is free now
// are freed for the next round. False, without a wait, when no postponed
// item is queued any more.
bool WaitForPostponed(std::uint32_t look)
{
    if (WaitedOut().empty() || !PostponedStillQueued())
        return false;
    const int delay = Linux::PostponedDelay(look);
    for (int waited = 0; waited < delay && !HasQueuedWork(); waited += Linux::kPostponedWaitStep)
        InstallerSleep(Linux::kPostponedWaitStep);
    for (auto it = WaitedOut().begin(); it != WaitedOut().end();) {
        Linux::CSharedLock lock;
        if (lock.Take(Linux::ItemLockName(it->GetUTF8Buffer())) == Linux::CSharedLock::EResult_t::Acquired) {
            InstallerLog("item " + JXUtf8(*it) + " is free again: it is taken up now");
            it = WaitedOut().erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

bool IsTildedDescriptor(const std::string& name)
{
    return name.front() == '~';
}

std::set<CJXString>& HeldBack()
{
    static std::set<CJXString> codes;
    return codes;
}

bool IsQueueDescriptor(const std::string& name, const struct stat&)
{
    return name.front() != '~';
}

// The acting user's installs: each user's installer takes the items that
// user's downloader brought and the attempts it left unfinished. Uninstalls
// remove installed content of the machine, which any user's installer may
// carry out.
bool IsOwnTildedDescriptor(const std::string& name, const struct stat& status)
{
    return IsTildedDescriptor(name) && Linux::IsOwnedByActingUser(status.st_uid, name);
}

// A queue descriptor of the acting user in Downloaded whose item this run
// has not held back.
bool IsInstallDescriptor(const std::string& name, const struct stat& status)
{
    return IsQueueDescriptor(name, status) && HeldBack().count(EntryCode(name)) == 0
        && Linux::IsOwnedByActingUser(status.st_uid, name);
}

// One pass over a queue: the folder is listed once, and each entry of that
// listing that passes the test and whose item no other process works on is
// handed to the item operation in turn, with the item's lock held (and only
// while it is still there and still passes). The listing starts again only
// after one that failed. The items whose lock is held are waited for only
// when the pass could take no other entry. A failed operation is not tried
// again at once: the pass stops and answers Failed, and the run ends after
// its round. So a round costs one listing of each queue, whatever the number
// of entries in it, and the entries of the user's own are taken in time
// that grows with their number, not with the square of the folder's.
EStep_t ScanAndHandOver(EInstallerFolder_t which, const EntryTest_t& test,
                        const std::function<EStep_t(const fs::path&)>& operation)
{
    const CJXSharedFolder folder = OpenInstallerFolder(which);
    if (!folder.IsOpen())
        return EStep_t::NoWork;
    // The entry is still a candidate now that its lock is held.
    const auto stillTaken = [&](const fs::path& entry) {
        const std::string name = entry.filename().string();
        const std::optional<struct stat> st = folder.Status(name);
        return st && S_ISREG(st->st_mode) && st->st_nlink == 1 && test(name, *st);
    };
    for (int attempt = 0; attempt <= kMaxRestarts; ++attempt) {
        std::vector<fs::path> entries;
        switch (Candidates(folder, test, entries)) {
        case EScan_t::None:
            return EStep_t::NoWork;
        case EScan_t::Error:
            continue;
        case EScan_t::Found:
            break;
        }
        bool handled = false;
        std::vector<fs::path> held;
        for (const fs::path& entry : entries) {
            if (WaitedOut().count(EntryCode(entry)) != 0)
                continue;
            Linux::CSharedLock lock;
            if (!LockItem(entry, lock)) {
                held.push_back(entry);
                continue;
            }
            if (!stillTaken(entry))
                continue;
            const EStep_t result = operation(entry);
            if (result == EStep_t::Failed || result == EStep_t::EndRun)
                return result;
            handled = true;
        }
        if (handled)
            return EStep_t::Handled;
        for (const fs::path& entry : held) {
            Linux::CSharedLock lock;
            if (!LockItemWaiting(which, entry, lock) || !stillTaken(entry))
                continue;
            const EStep_t result = operation(entry);
            return result == EStep_t::NoWork ? EStep_t::Handled : result;
        }
        return EStep_t::NoWork;
    }
    return EStep_t::NoWork;
}

// True when the folder holds an entry that passes the test and whose item no
// other process works on now.
bool HasWorkIn(EInstallerFolder_t which, const EntryTest_t& test)
{
    const CJXSharedFolder folder = OpenInstallerFolder(which);
    std::vector<fs::path> entries;
    if (!folder.IsOpen() || Candidates(folder, test, entries) != EScan_t::Found)
        return false;
    for (const fs::path& entry : entries) {
        Linux::CSharedLock lock;
        if (WaitedOut().count(EntryCode(entry)) == 0 && LockItem(entry, lock))
            return true;
    }
    return false;
}

// The codes of the descriptors in the folder, tilded or not; with
// `markersOnly` of the tilded ones only.
void DescribedCodes(const CJXSharedFolder& folder, bool markersOnly, std::set<std::string>& codes)
{
    std::vector<std::string> names;
    folder.List(names);
    for (const std::string& name : names)
        if (IsDescriptorExtension(EntryExtension(name)) && (!markersOnly || name.front() == '~'))
            codes.insert(WithoutTildes(EntryName(name)));
}

// Packages of the acting user in Downloaded whose item has no descriptor
// (neither queued, nor being downloaded, nor an install attempt's marker in
// Installed): what a run killed between removing an item's files left.
// They would stay for good.
void RemovePackagesWithoutDescriptor()
{
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    std::vector<std::string> names;
    if (!installed.IsOpen() || !downloaded.List(names))
        return;
    std::set<std::string> described;
    DescribedCodes(downloaded, false, described);
    DescribedCodes(installed, true, described);
    for (const std::string& name : names) {
        const std::string code = EntryName(name);
        const std::optional<struct stat> st = downloaded.Status(name);
        if (name.front() == '~' || name.front() == '.' || EntryExtension(name).empty()
            || IsDescriptorExtension(EntryExtension(name)) || described.count(code) != 0 || !st
            || !S_ISREG(st->st_mode) || !Linux::IsOwnEntry(downloaded, name))
            continue;
        // The downloader moves a package in before its descriptor, holding
        // the item's lock: a package whose lock is held is on its way.
        Linux::CSharedLock lock;
        if (!IsSafePathComponent(CJXString::FromUTF8String(code.c_str()))
            || lock.Take(Linux::ItemLockName(code)) != Linux::CSharedLock::EResult_t::Acquired)
            continue;
        std::set<std::string> now;
        DescribedCodes(downloaded, false, now);
        DescribedCodes(installed, true, now);
        if (now.count(code) == 0 && downloaded.Remove(name))
            InstallerLog((downloaded.Path() / name).string() + " removed: a package left without its descriptor");
    }
}

// Removes a file, a link (never what it leads to) or a folder with its
// contents at any depth; a missing entry is no error. What cannot be removed
// whole (a folder another member made at the name, with files of his in
// it) is moved aside, so that the name is free all the same.
bool RemoveInFolder(EInstallerFolder_t which, const std::string& fileName)
{
    return OpenInstallerFolder(which).Clear(fileName);
}

// The event "finished": the catalogue's descriptor of the item becomes its
// installed record when it has none. Any user's update checker writes the
// catalogue: the descriptor is read once as a regular file of one name.
bool RecordFinishedItem(const CJXString& code)
{
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    const CJXSharedFolder available = OpenInstallerFolder(EInstallerFolder_t::Available);
    if (!installed.IsOpen() || !available.IsOpen())
        return false;
    const std::string record = JXUtf8(code) + ".phdx";
    // A record is a regular file; anything else at its name (a folder, a
    // FIFO, a link another member made there) is replaced.
    const std::optional<struct stat> there = installed.Status(record);
    if (!available.Status(record) || (there && S_ISREG(there->st_mode)))
        return true;
    std::string bytes;
    if (!available.ReadFile(record, bytes, DescriptorRules(false))) {
        LogRefused(available, record, errno);
        return true;
    }
    return WriteFileWhole(installed, record, bytes, there.has_value());
}

} // namespace

CPHInstallerApp* CPHInstallerApp::GetInstance()
{
    static const std::unique_ptr<CPHInstallerApp> instance(new CPHInstallerApp);
    return instance.get();
}

void CPHInstallerApp::SetArguments(int argc, const char* const* argv)
{
    if (argc > 2) {
        eventWord = CJXString::FromUnpredictablySystemEncodedCString(argv[1]);
        itemCode = CJXString::FromUnpredictablySystemEncodedCString(argv[2]);
    }
}

int CPHInstallerApp::Run()
{
    if (!eventWord.IsEmpty()) {
        if (eventWord != strFinished && eventWord != strUninstallFinished && eventWord != strUninstallCancelled)
            return 0;
        // The code becomes part of file names: only a single name is taken.
        if (!IsSafePathComponent(itemCode)) {
            InstallerLog("event for an unusable item code ignored");
            return 0;
        }
        bool ok = true;
        if (eventWord == strFinished) {
            ok = Finished(itemCode) && RecordFinishedItem(itemCode);
        } else if (eventWord == strUninstallFinished) {
            ok = UninstallFinished(itemCode);
        } else {
            ok = UninstallCanceled(itemCode);
        }
        return ok ? 0 : 1;
    }

    // One copy per user, whoever started it (see IsInstallDescriptor).
    Linux::CQueueProgramLock instance("KVPHinst");
    if (!instance.Take())
        return 0;
    HeldBack().clear();
    WaitedOut().clear();
    ToldPostponed().clear();
    // Items waited out in this run are free again for whoever looks next.
    struct SForgetWaitedOut {
        ~SForgetWaitedOut()
        {
            WaitedOut().clear();
            ToldPostponed().clear();
        }
    } forget;
    std::uint32_t postponedLooks = 0;
    // What a run killed midway left: an install committed but not finished,
    // staged and unpacked folders, packages without their descriptor.
    RecoverPlacements();
    RemovePackagesWithoutDescriptor();
    for (;;) {
        EStep_t round = RunRound();
        if (round == EStep_t::Failed) {
            // Never started again at once: the next start of the installer
            // looks at the queues again.
            InstallerLog("a step of this run failed (said above): the run ends, and the queues are looked at again "
                         "at the installer's next start");
            return 1;
        }
        if (round == EStep_t::EndRun)
            return 0;
        if (round == EStep_t::NoWork) {
            // Postponed items are looked at again while they stay queued:
            // nobody else would start the installer once they are free.
            if (postponedLooks < Linux::kPostponedLooks) {
                if (WaitForPostponed(postponedLooks++))
                    continue;
            } else if (postponedLooks++ == Linux::kPostponedLooks && !WaitedOut().empty() && PostponedStillQueued()) {
                InstallerLog("the postponed items were looked at for a day and are still held: they stay queued "
                             "for the installer's next start");
            }
            // A copy started while this one was finishing has ended at once;
            // look at the queues once more without the lock, so its work is
            // not lost, and go on only when no newer copy has taken over.
            instance.Release();
            if (!HasQueuedWork() || !instance.Take())
                return 0;
        }
    }
}

EStep_t RunRound()
{
    if (!CleanDoubleTilded())
        return EStep_t::Failed;
    EStep_t results[3];
    results[0] = ResumeInstallTildedFile();
    if (results[0] == EStep_t::EndRun)
        return EStep_t::EndRun;
    results[1] = ProcessUninstall();
    results[2] = ProcessInstallation();
    if (results[2] == EStep_t::EndRun)
        return results[2];
    for (EStep_t r : results)
        if (r == EStep_t::Failed)
            return EStep_t::Failed;
    for (EStep_t r : results)
        if (r == EStep_t::Handled)
            return EStep_t::Handled;
    return EStep_t::NoWork;
}

bool CleanDoubleTilded()
{
    fs::path installed, selected, downloaded, uninstall;
    if (!GetInstallerFolder(EInstallerFolder_t::Installed, installed)
        || !GetInstallerFolder(EInstallerFolder_t::Selected, selected)
        || !GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded)
        || !GetInstallerFolder(EInstallerFolder_t::Uninstall, uninstall))
        return false;
    CodeSet_t codes;
    if (!findDoubleTildedInInstalled(installed, codes, true))
        return false;
    // The acting user's failed attempts: the item's lock is held while its
    // files go, and other users' files of the code stay. Only the markers
    // go from Installed: an older installed record stays, because its
    // content is still in place.
    for (const CJXString& code : codes) {
        Linux::CSharedLock lock;
        if (lock.Take(Linux::ItemLockName(code.GetUTF8Buffer())) != Linux::CSharedLock::EResult_t::Acquired)
            continue;
        const CodeSet_t one{code};
        removeFilesWithIdsFromFolder(one, installed, std::string(), true, true);
        removeFilesWithIdsFromFolder(one, selected, std::string(), false, true);
        removeFilesWithIdsFromFolder(one, downloaded, std::string(), false, true);
    }
    codes.clear();
    if (!findDoubleTildedInInstalled(uninstall, codes))
        return false;
    removeFilesWithIdsFromFolder(codes, uninstall, "phdx");
    return true;
}

bool findDoubleTildedInInstalled(const fs::path& folder, CodeSet_t& codes, bool ownOnly)
{
    const CJXSharedFolder opened = CJXSharedFolder::Open(folder);
    std::vector<std::string> names;
    if (!opened.List(names))
        return false;
    // Only a name that starts with "~~" is looked up.
    for (const std::string& name : names) {
        if (name.rfind("~~", 0) != 0)
            continue;
        const std::optional<struct stat> st = opened.Status(name);
        if (!st || S_ISDIR(st->st_mode))
            continue;
        if (!ownOnly || Linux::IsOwnedByActingUser(st->st_uid, name))
            codes.insert(EntryCode(name));
    }
    return true;
}

bool removeFilesWithIdsFromFolder(const CodeSet_t& codes, const fs::path& folder, const std::string& extension,
                                  bool markersOnly, bool ownOnly)
{
    if (codes.empty())
        return true;
    const CJXSharedFolder opened = CJXSharedFolder::Open(folder);
    for (int attempt = 0; attempt <= kMaxRestarts; ++attempt) {
        std::vector<std::string> names;
        if (!opened.List(names))
            continue;
        // Descriptors go last: a process killed midway never leaves a
        // package without the descriptor that names it.
        std::stable_partition(names.begin(), names.end(),
                              [](const std::string& name) { return !IsDescriptorExtension(EntryExtension(name)); });
        bool failed = false;
        for (const std::string& name : names) {
            if (!opened.Status(name) || codes.count(EntryCode(name)) == 0)
                continue;
            if (!extension.empty() && EntryExtension(name) != extension)
                continue;
            if (markersOnly && name.front() != '~')
                continue;
            if (ownOnly && !Linux::IsOwnEntry(opened, name))
                continue;
            if (!opened.RemoveTree(name)) {
                failed = true;
                break;
            }
        }
        if (!failed)
            return true;
    }
    return false;
}

EStep_t ResumeInstallTildedFile()
{
    return ScanAndHandOver(EInstallerFolder_t::Installed, IsOwnTildedDescriptor,
                           [](const fs::path& entry) { return InstallItem(entry, true); });
}

EStep_t ProcessUninstall()
{
    return ScanAndHandOver(EInstallerFolder_t::Uninstall, IsQueueDescriptor,
                           [](const fs::path& entry) { return UninstallItem(entry); });
}

EStep_t ProcessInstallation()
{
    const CJXSharedFolder downloaded = OpenInstallerFolder(EInstallerFolder_t::Downloaded);
    if (!downloaded.IsOpen())
        return EStep_t::NoWork;
    // The product's own update goes before any other item.
    const fs::path product = downloaded.Path() / "KVPH.phdx";
    const std::optional<struct stat> st = downloaded.Status(product.filename().string());
    Linux::CSharedLock lock;
    if (st && S_ISREG(st->st_mode) && st->st_nlink == 1 && IsInstallDescriptor(product.filename().string(), *st)
        && LockItem(product, lock)) {
        EStep_t result = InstallItem(product, false);
        return result == EStep_t::NoWork ? EStep_t::Handled : result;
    }
    lock.Release();
    return ScanAndHandOver(EInstallerFolder_t::Downloaded, IsInstallDescriptor,
                           [](const fs::path& entry) { return InstallItem(entry, false); });
}

bool HasQueuedWork()
{
    return HasWorkIn(EInstallerFolder_t::Installed, IsOwnTildedDescriptor)
        || HasWorkIn(EInstallerFolder_t::Uninstall, IsQueueDescriptor)
        || HasWorkIn(EInstallerFolder_t::Downloaded, IsInstallDescriptor);
}

void HoldBack(const CJXString& code)
{
    HeldBack().insert(code);
}

bool Finished(const CJXString& code)
{
    const std::string name = JXUtf8(code);
    return RemoveInFolder(EInstallerFolder_t::Installed, "~~" + name + ".phdx")
        && RemoveInFolder(EInstallerFolder_t::Downloaded, name + ".phdx")
        && RemoveInFolder(EInstallerFolder_t::Installed, "~" + name + ".phdx")
        && RemoveInFolder(EInstallerFolder_t::Preselected, name + ".phdx");
}

bool UninstallFinished(const CJXString& code)
{
    const std::string name = JXUtf8(code);
    return RemoveInFolder(EInstallerFolder_t::Uninstall, name + ".phdx")
        && RemoveInFolder(EInstallerFolder_t::Uninstall, "~" + name + ".phdx");
}

bool UninstallCanceled(const CJXString& code)
{
    const CJXSharedFolder uninstall = OpenInstallerFolder(EInstallerFolder_t::Uninstall);
    const CJXSharedFolder installed = OpenInstallerFolder(EInstallerFolder_t::Installed);
    if (!uninstall.IsOpen() || !installed.IsOpen())
        return false;
    const std::string name = JXUtf8(code);
    const std::string held = "~" + name + ".phdx";
    // An installed record that is already back stays as it is; anything
    // else at its name (a folder, a FIFO, a link another member made there)
    // gives way.
    const std::optional<struct stat> there = installed.Status(name + ".phdx");
    if (!uninstall.Status(held) || (there && S_ISREG(there->st_mode)))
        return true;
    // Only a regular file of one name goes back into Installed; whatever
    // else stands at the name is left alone.
    const CJXDescriptor file = uninstall.OpenFile(held, DescriptorRules(false));
    if (!file) {
        LogRefused(uninstall, held, errno);
        return false;
    }
    if ((there && !installed.Clear(name + ".phdx")) || !uninstall.Rename(held, installed, name + ".phdx", false))
        return false;
    // What was moved must be the file checked: an entry swapped in after the
    // check is taken out of Installed again.
    struct stat checked;
    const std::optional<struct stat> moved = installed.Status(name + ".phdx");
    if (::fstat(file.Get(), &checked) != 0 || !moved || !JXSameFile(*moved, checked)) {
        InstallerLog(fs::path(uninstall.Path() / held).string() + " was replaced while it was moved back: not kept");
        installed.RemoveTree(name + ".phdx");
        return false;
    }
    // The installed record is new to the readers of Installed.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(file.Get(), times);
    return true;
}

bool RemoveDownloads(const CJXString& code)
{
    fs::path downloaded;
    if (!GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded))
        return false;
    // Another user's files of the code are that user's download.
    return removeFilesWithIdsFromFolder(CodeSet_t{code, CJXString(L"__MACOSX")}, downloaded, std::string(), false,
                                        true);
}

} // namespace Packhall
