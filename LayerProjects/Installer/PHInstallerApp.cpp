#include "LayerProjects/Installer/PHInstallerApp.h"

#include "LayerProjects/Installer/PHInstallItem.h"
#include "LayerProjects/Installer/PHInstallerFolders.h"
#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPlacement.h"
#include "LayerProjects/Installer/PHUninstallItem.h"
#include "Model/PHItemsManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <memory>
#include <vector>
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

typedef std::function<bool(const fs::path&)> EntryTest_t;

enum class EScan_t { Found, None, Error };

// The entries of the folder, in directory order, that are not folders and
// pass the test.
EScan_t Candidates(const fs::path& folder, const EntryTest_t& test, std::vector<fs::path>& found)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec)
            return EScan_t::Error;
        const fs::path entry = it->path();
        boost::system::error_code statusError;
        if (fs::is_directory(entry, statusError))
            continue;
        if (test(entry))
            found.push_back(entry);
    }
    if (ec)
        return EScan_t::Error;
    return found.empty() ? EScan_t::None : EScan_t::Found;
}

// Takes the lock of the entry's item; false while another process works on
// the item.
bool LockItem(const fs::path& entry, Linux::CSharedLock& lock)
{
    return lock.Take(Linux::ItemLockName(EntryCode(entry).GetUTF8Buffer())) == Linux::CSharedLock::EResult_t::Acquired;
}

bool IsTildedDescriptor(const fs::path& entry)
{
    return IsDescriptorExtension(EntryExtension(entry)) && entry.filename().string().front() == '~';
}

std::set<CJXString>& HeldBack()
{
    static std::set<CJXString> codes;
    return codes;
}

bool IsQueueDescriptor(const fs::path& entry)
{
    return IsDescriptorExtension(EntryExtension(entry)) && entry.filename().string().front() != '~';
}

// The acting user's installs: each user's installer takes the items that
// user's downloader brought and the attempts it left unfinished. Uninstalls
// remove installed content of the machine, which any user's installer may
// carry out.
bool IsOwnTildedDescriptor(const fs::path& entry)
{
    return IsTildedDescriptor(entry) && Linux::IsOwnEntry(entry);
}

// A queue descriptor of the acting user in Downloaded whose item this run
// has not held back.
bool IsInstallDescriptor(const fs::path& entry)
{
    return IsQueueDescriptor(entry) && HeldBack().count(EntryCode(entry)) == 0 && Linux::IsOwnEntry(entry);
}

// Scans the folder for the first entry that passes the test and whose item
// no other process works on, and hands it to the item operation with the
// item's lock held; the scan starts again after a file-system error, also
// one that comes out of the item operation.
EStep_t ScanAndHandOver(EInstallerFolder_t which, const EntryTest_t& test,
                        const std::function<EStep_t(const fs::path&)>& operation)
{
    fs::path folder;
    if (!GetInstallerFolder(which, folder))
        return EStep_t::NoWork;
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
        EStep_t result = EStep_t::NoWork;
        bool handed = false;
        for (const fs::path& entry : entries) {
            Linux::CSharedLock lock;
            boost::system::error_code ec;
            if (!LockItem(entry, lock) || !fs::exists(fs::symlink_status(entry, ec)))
                continue;
            result = operation(entry);
            handed = true;
            break;
        }
        if (!handed)
            return EStep_t::NoWork;
        if (result != EStep_t::Failed)
            return result == EStep_t::NoWork ? EStep_t::Handled : result;
    }
    return EStep_t::NoWork;
}

// True when the folder holds an entry that passes the test and whose item no
// other process works on now.
bool HasWorkIn(EInstallerFolder_t which, const EntryTest_t& test)
{
    fs::path folder;
    std::vector<fs::path> entries;
    if (!GetInstallerFolder(which, folder) || Candidates(folder, test, entries) != EScan_t::Found)
        return false;
    for (const fs::path& entry : entries) {
        Linux::CSharedLock lock;
        if (LockItem(entry, lock))
            return true;
    }
    return false;
}

// Removes a file, or a folder with its contents; a missing entry is no error.
bool RemoveEntry(const fs::path& entry)
{
    boost::system::error_code ec;
    fs::file_status status = fs::symlink_status(entry, ec);
    if (!fs::exists(status))
        return true;
    if (fs::is_directory(status))
        fs::remove_all(entry, ec);
    else
        fs::remove(entry, ec);
    return !ec;
}

bool RemoveInFolder(EInstallerFolder_t which, const std::string& fileName)
{
    fs::path folder;
    return GetInstallerFolder(which, folder) && RemoveEntry(folder / fileName);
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
            fs::path installed, available;
            ok = Finished(itemCode) && GetInstallerFolder(EInstallerFolder_t::Installed, installed)
                && GetInstallerFolder(EInstallerFolder_t::Available, available);
            const std::string record = JXUtf8(itemCode) + ".phdx";
            boost::system::error_code ec;
            if (ok && fs::exists(available / record, ec) && !fs::exists(fs::symlink_status(installed / record, ec)))
                ok = CopyFileWhole(available / record, installed / record, false);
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
    // What a run killed midway left: an install committed but not finished,
    // staged and unpacked folders.
    RecoverPlacements();
    for (;;) {
        EStep_t round = RunRound();
        if (round == EStep_t::Failed)
            return 1;
        if (round == EStep_t::EndRun)
            return 0;
        if (round == EStep_t::NoWork) {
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
    if (results[2] == EStep_t::EndRun || results[2] == EStep_t::Failed)
        return results[2];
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
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        const fs::path entry = it->path();
        boost::system::error_code statusError;
        if (fs::is_directory(entry, statusError))
            continue;
        if (entry.filename().string().rfind("~~", 0) == 0 && (!ownOnly || Linux::IsOwnEntry(entry)))
            codes.insert(EntryCode(entry));
    }
    return !ec;
}

bool removeFilesWithIdsFromFolder(const CodeSet_t& codes, const fs::path& folder, const std::string& extension,
                                  bool markersOnly, bool ownOnly)
{
    if (codes.empty())
        return true;
    for (int attempt = 0; attempt <= kMaxRestarts; ++attempt) {
        boost::system::error_code ec;
        bool failed = false;
        fs::directory_iterator it(folder, ec), end;
        while (!ec && it != end) {
            const fs::path entry = it->path();
            it.increment(ec);
            boost::system::error_code existsError;
            if (!fs::exists(entry, existsError))
                continue;
            if (codes.count(EntryCode(entry)) == 0)
                continue;
            if (!extension.empty() && EntryExtension(entry) != extension)
                continue;
            if (markersOnly && entry.filename().string().front() != '~')
                continue;
            if (ownOnly && !Linux::IsOwnEntry(entry))
                continue;
            if (!RemoveEntry(entry)) {
                failed = true;
                break;
            }
        }
        if (!ec && !failed)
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
    fs::path downloaded;
    if (!GetInstallerFolder(EInstallerFolder_t::Downloaded, downloaded))
        return EStep_t::NoWork;
    // The product's own update goes before any other item.
    const fs::path product = downloaded / "KVPH.phdx";
    Linux::CSharedLock lock;
    if (IsInstallDescriptor(product) && LockItem(product, lock)) {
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
    fs::path uninstall, installed;
    if (!GetInstallerFolder(EInstallerFolder_t::Uninstall, uninstall)
        || !GetInstallerFolder(EInstallerFolder_t::Installed, installed))
        return false;
    const std::string name = JXUtf8(code);
    const fs::path held = uninstall / ("~" + name + ".phdx");
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(held, ec)))
        return true;
    // An installed record that is already back stays as it is.
    if (fs::exists(fs::symlink_status(installed / (name + ".phdx"), ec)))
        return true;
    return phMoveFile(held, installed / (name + ".phdx"), false);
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
