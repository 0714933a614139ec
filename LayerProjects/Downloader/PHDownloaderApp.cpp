// The downloader's life: the single instance, the cycles over the Selected
// queue, the back-off between failed cycles and the connect-to-account
// notice.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PHErrorManager.h"
#include "Model/PHItemsManager.h"
#include "Model/PathManager.h"
#include "Model/SharedFiles.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/ServerClient/PHProxyPreferences.h"
#include "Model/SolutionInfo.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace Packhall {

const SBackOffRow Downloader::aBadConnectionTemporaryTimeout[19] = {
    {seconds(5), 3},  {seconds(10), 1}, {seconds(15), 1}, {seconds(20), 1}, {seconds(25), 1},
    {seconds(30), 1}, {seconds(35), 1}, {seconds(40), 1}, {seconds(45), 1}, {seconds(50), 1},
    {seconds(55), 1}, {seconds(60), 1}, {seconds(65), 1}, {seconds(70), 1}, {seconds(75), 1},
    {seconds(80), 1}, {seconds(85), 1}, {seconds(90), 1}, {seconds(95), 9},
};

const SBackOffRow& ChooseBackOffRow(std::uint32_t retryCounter)
{
    std::uint32_t remaining = retryCounter;
    for (const SBackOffRow& row : Downloader::aBadConnectionTemporaryTimeout) {
        if (row.cycles >= remaining)
            return row;
        remaining -= row.cycles;
    }
    return Downloader::aBadConnectionTemporaryTimeout[18];
}

namespace {

// The codes of the items this user has queued: its own descriptors in
// Selected and its own tilded descriptors in Downloaded.
std::vector<std::string> OwnQueuedCodes()
{
    std::vector<std::string> codes;
    for (const fs::path& path : {PathManager::ProvideSelectedDirectory(), PathManager::ProvideDownloadsDirectory()}) {
        const CJXSharedFolder folder = path.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(path);
        std::vector<std::string> names;
        folder.List(names);
        for (std::string name : names) {
            if (!name.ends_with(".phdx") || !Linux::IsOwnEntry(folder, name))
                continue;
            name.erase(name.size() - 5);
            name.erase(0, name.find_first_not_of('~'));
            if (!name.empty())
                codes.push_back(name);
        }
    }
    return codes;
}

// Removes the partial downloads ("<code>.<length>.<stamp>.tmp") and resume
// records ("<code>.validator") of this user's own in Temp whose item is no
// longer queued by this user: a download that stopped (a full disk drops the
// queue) keeps its partial file only for as long as this downloader runs,
// so that the item queued again continues where it stopped, and the next
// run frees the room. Called while the user's downloader lock is held, so
// no download of the user's is under way; other users' files are theirs.
void RemoveStalePartials()
{
    const fs::path path = PathManager::ProvideTempDirectory();
    const CJXSharedFolder temp = path.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(path);
    std::vector<std::string> names;
    if (!temp.List(names))
        return;
    const std::vector<std::string> queued = OwnQueuedCodes();
    for (const std::string& name : names) {
        const bool partial = name.ends_with(".tmp");
        if (!partial && !name.ends_with(".validator"))
            continue;
        bool stillQueued = false;
        for (const std::string& code : queued)
            stillQueued = stillQueued || name.starts_with(code + ".");
        const std::optional<struct stat> status = temp.Status(name);
        if (stillQueued || !status || !S_ISREG(status->st_mode) || !Linux::IsOwnEntry(temp, name))
            continue;
        JXLog(EJXLogLevel::Info, "removing %s, left by a download that stopped",
              JXLoggable((temp.Path() / name).string()).c_str());
        temp.Remove(name);
    }
}

} // namespace

bool is_dotfile(const fs::path& path)
{
    const std::string& text = path.string();
    const std::string::size_type slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    return !last.empty() && last[0] == '.';
}

namespace {

void SleepUntilUtc(const ptime& until)
{
    for (;;) {
        const time_duration left = until - boost::posix_time::microsec_clock::universal_time();
        if (left <= time_duration(0, 0, 0))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(left.total_microseconds()));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The connect-to-account notice

ShowConnectToAccount::ShowConnectToAccount() : showMessage(false), hasQueuedItems(false)
{
    const fs::path folder = PathManager::ProvideSelectedDirectory();
    const CJXSharedFolder selected = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
    std::vector<std::string> names;
    if (!selected.List(names))
        return;
    for (const std::string& name : names) {
        if (fs::path(name).extension() == ".phdx" && Linux::IsOwnEntry(selected, name)) {
            hasQueuedItems = true;
            return;
        }
    }
}

ShowConnectToAccount::~ShowConnectToAccount()
{
    if (showMessage && hasQueuedItems)
        SendShowConnectToAccountMessage();
}

void ShowConnectToAccount::SendShowConnectToAccountMessage()
{
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (!window.empty() && IsApplicationAlreadyRunning(window))
        RunApplication(window, CJXString(L"KVPH_SHOWCONNECTTOACCAUNTMSG"));
}

// ---------------------------------------------------------------------------
// The agent

CPHDownloaderApp* CPHDownloaderApp::GetInstance()
{
    static CPHDownloaderApp instance;
    return &instance;
}

CPHDownloaderApp::CPHDownloaderApp(SDownloaderEnvironment environment)
    : retryCounter(0), m_environment(std::move(environment))
{
    if (!m_environment.now)
        m_environment.now = [] { return boost::posix_time::microsec_clock::universal_time(); };
    if (!m_environment.sleepUntil)
        m_environment.sleepUntil = SleepUntilUtc;
}

IPHPackhallClient& CPHDownloaderApp::Client()
{
    return m_environment.client ? *m_environment.client : *IPHPackhallClient::GetInstance();
}

void CPHDownloaderApp::Sleep(const time_duration& delay)
{
    m_environment.sleepUntil(m_environment.now() + delay);
}

void CPHDownloaderApp::StartInstaller()
{
    const fs::path installer = PathManager::GetInstallerModulePath();
    if (!installer.empty())
        RunApplication(installer, CJXString());
}

void CPHDownloaderApp::Run()
{
    // One copy per user, whoever started it: each user's downloader takes
    // that user's items only, so no user's items wait for another's agent.
    Linux::CQueueProgramLock lock("KVPHdwnld");
    if (!lock.Take())
        return;
    RemoveStalePartials();
    if (IPreferencesManager::GetInstance()->GetCheckupTimeInterval() != IPreferencesManager::timeOfflineInterval) {
        for (;;) {
            retryCounter = 0;
            for (;;) {
                while (!DownloadSelectedAndStartInstaller()) {
                    Sleep(ChooseBackOffRow(retryCounter).delay);
                    if (++retryCounter > kRetryLimit)
                        break;
                }
                // Items postponed because their lock was held elsewhere (or
                // could not be had) are looked at again on a back-off of
                // their own while they stay queued: nobody else would start
                // them once the lock is free.
                if (retryCounter > kRetryLimit || !m_postponedQueued)
                    break;
                if (m_postponedRetries >= Linux::kPostponedLooks) {
                    JXLog(EJXLogLevel::Notice, "the postponed items were looked at for a day and are still held: "
                                               "they stay queued for the downloader's next start");
                    break;
                }
                WaitForPostponed(seconds(Linux::PostponedDelay(m_postponedRetries++)));
            }
            // A copy started while this one was finishing found the lock
            // taken and ended. Give the lock up, then look at the queue once
            // more: work that arrived after the last look is taken up here,
            // unless another copy took the lock and does it.
            lock.Release();
            if (!WorkArrived() || !lock.Take())
                break;
        }
    }
    Sleep(seconds(1));
    StartInstaller();
}

void CPHDownloaderApp::WaitForPostponed(const time_duration& delay)
{
    const ptime until = m_environment.now() + delay;
    for (ptime now = m_environment.now(); now < until; now = m_environment.now()) {
        Sleep(std::min(time_duration(until - now), time_duration(seconds(Linux::kPostponedWaitStep))));
        if (WorkArrived())
            return;
    }
}

std::map<std::string, CPHDownloaderApp::SEntryStamp> CPHDownloaderApp::SelectedEntries() const
{
    std::map<std::string, SEntryStamp> entries;
    const fs::path folder = PathManager::ProvideSelectedDirectory();
    const CJXSharedFolder selected = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
    std::vector<std::string> names;
    TakableEntries(selected, names);
    for (const std::string& name : names) {
        const std::optional<struct stat> status = selected.Status(name);
        if (status)
            entries[name] = {status->st_ino, status->st_mtim.tv_sec, status->st_mtim.tv_nsec};
    }
    return entries;
}

bool CPHDownloaderApp::TakableEntries(const CJXSharedFolder& selected, std::vector<std::string>& takable)
{
    std::vector<std::string> names;
    if (!selected.List(names))
        return false;
    // Only regular files: a link could make the agent copy a file the user
    // can read into the shared folders. Only the user's own: the items of
    // other users are their agents' to download.
    for (const std::string& name : names) {
        const std::optional<struct stat> status = selected.Status(name);
        if (!is_dotfile(name) && status && S_ISREG(status->st_mode) && Linux::IsOwnEntry(selected, name))
            takable.push_back(name);
    }
    return true;
}

bool CPHDownloaderApp::WorkArrived() const
{
    for (const auto& [name, stamp] : SelectedEntries()) {
        const auto seen = m_lastSeen.find(name);
        if (seen == m_lastSeen.end() || !(seen->second == stamp))
            return true;
    }
    return false;
}

bool CPHDownloaderApp::DownloadSelectedAndStartInstaller()
{
    // Whatever the file system refuses fails this cycle, never the agent.
    try {
        m_lastSeen = SelectedEntries();
        m_postponedQueued = false;
        ShowConnectToAccount notice;
        IPreferencesManager* preferences = IPreferencesManager::GetInstance();
        if (!preferences->TryLoadPreferences()) {
            notice.showMessage = true;
            CancelQueue("no account is known (the preferences cannot be read)", true);
            return true;
        }
        const CJXString helpDeskId = preferences->GetHelpDeskId();
        const CJXString secureHelpDeskId = preferences->GetSHelpDeskId();
        if (helpDeskId.IsEmpty() || secureHelpDeskId.IsEmpty()) {
            notice.showMessage = true;
            CancelQueue("no account is set", true);
            return true;
        }
        if (helpDeskId.HasPrefix(L";;;")) {
            CancelQueue("the account's help-desk id is marked unusable", false);
            return true;
        }
        if (preferences->GetCheckupTimeInterval() == IPreferencesManager::timeOfflineInterval) {
            CancelQueue("the program is in offline mode", false);
            return true;
        }

        ApplyProxyPreferences(*preferences, Client(), IPHErrorManager::GetInstance());

        bool failed = !ResumeDownloadTildedFile();
        const fs::path folder = PathManager::ProvideSelectedDirectory();
        const CJXSharedFolder selected = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
        if (!selected.IsOpen()) {
            if (!m_toldQueueUnavailable)
                JXLog(EJXLogLevel::Warning, "the download queue %s cannot be opened (%s): the cycle fails",
                      folder.c_str(), std::strerror(errno));
            m_toldQueueUnavailable = true;
            return false;
        }
        // A pass after one that brought an item takes up items added
        // meanwhile and tries the failed ones once more.
        while (DownloadSelectedPass(selected, failed)) {
        }
        return !failed;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Error, "a download round");
        return false;
    }
}

bool CPHDownloaderApp::DownloadSelectedPass(const CJXSharedFolder& selected, bool& failed)
{
    m_lastSeen = SelectedEntries();
    std::vector<std::string> names;
    if (!TakableEntries(selected, names)) {
        failed = true;
        return false;
    }
    // The free items first, so that none waits behind an item another
    // process holds; then the held ones, each waited for a while.
    bool again = false;
    std::vector<std::string> held;
    for (const std::string& name : names) {
        const EEntry_t result = DownloadSelectedEntry(selected, name, failed, false);
        if (result == EEntry_t::Held)
            held.push_back(name);
        again = again || result == EEntry_t::Arrived;
    }
    for (const std::string& name : held)
        if (DownloadSelectedEntry(selected, name, failed, true) == EEntry_t::Arrived)
            again = true;
    return again;
}

CPHDownloaderApp::EEntry_t CPHDownloaderApp::DownloadSelectedEntry(const CJXSharedFolder& selected,
                                                                   const std::string& name, bool& failed, bool wait)
{
    // Read once, from the file checked by its descriptor (the user's own,
    // with one name, of a descriptor's size): the bytes parsed are the bytes
    // copied into Downloaded.
    std::string bytes;
    if (!selected.ReadFile(name, bytes, Linux::OwnFileRules(Linux::kQueueDescriptorSizeLimit))) {
        // Still a regular file of the user's own with one name (too large,
        // unreadable): it leaves the queue. Anything else was put in its
        // place or went meanwhile and is left alone.
        const int error = errno;
        const std::optional<struct stat> status = selected.Status(name);
        if (status && S_ISREG(status->st_mode) && status->st_nlink == 1 && Linux::IsOwnEntry(selected, name))
            SetAsideUnusable(selected, name, std::strerror(error));
        return EEntry_t::NotArrived;
    }
    // A copy of a descriptor of the catalogue, which any member may write:
    // read as every shared descriptor is, its tree bounded.
    const std::unique_ptr<IJX_XMLDocument> document = ParseSharedDocument(bytes, SSharedFileLimits::kDescriptor);
    std::unique_ptr<ISolutionInfo> item(ISolutionInfo::CreateWithFirstDownloadItem(document.get(), L"en-US", false));
    if (!item) {
        SetAsideUnusable(selected, name,
                         "it is not an item document (cut short, malformed, or shaped or of more elements than a "
                         "descriptor may be)");
        return EEntry_t::NotArrived;
    }
    if (!IsSafePathComponent(item->identifier)) {
        SetAsideUnusable(selected, name, "its item code cannot name a file");
        return EEntry_t::NotArrived;
    }
    const fs::path folder = PathManager::ProvideDownloadsDirectory();
    const CJXSharedFolder downloads = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
    if (!downloads.IsOpen())
        return EEntry_t::NotArrived;
    // No other process works on the item's files meanwhile. A lock held
    // elsewhere (another download or install of the code) is waited for a
    // while, then the item stays queued for a later cycle. Files of the code
    // that another user's agent left are that user's: the item waits for
    // them without counting as a failure.
    Linux::CSharedLock itemLock;
    if (!TakeItemLock(itemLock, item->identifier, failed, wait,
                      [&selected, &name] { return Linux::IsOwnEntry(selected, name); }))
        return wait ? EEntry_t::NotArrived : EEntry_t::Held;
    std::string waitingFor;
    if (!TakeOverItemFiles(item->identifier, waitingFor)) {
        WaitBehindAnotherUser(item->identifier, waitingFor);
        return EEntry_t::NotArrived;
    }
    m_foreignWaits.erase(item->identifier);
    // The copy is written whole under a temporary name, so no program ever
    // finds half a descriptor, even when the agent is killed meanwhile.
    const std::string tilded = StringToPath(CJXString(L"~") + item->identifier + L".phdx").string();
    if (!JXFileUtilities::WriteFileWholeIn(downloads.Fd(), tilded, bytes, 0664))
        return EEntry_t::NotArrived;

    m_takenEntry = name;
    const bool arrived = DownloadSolutionByTildedPhdx(downloads.Path() / tilded);
    m_takenEntry.clear();
    if (!arrived) {
        failed = true;
        return EEntry_t::NotArrived;
    }
    retryCounter = 0;
    m_postponedRetries = 0;
    StartInstaller();
    return EEntry_t::Arrived;
}

bool CPHDownloaderApp::TakeItemLock(Linux::CSharedLock& lock, const CJXString& code, bool& failed, bool wait,
                                    const std::function<bool()>& stillQueued)
{
    const std::string name = Linux::ItemLockName(code.GetUTF8Buffer());
    // A postponed item is looked at once, not waited for.
    const auto held = m_heldWaits.find(code);
    const bool postponed = held != m_heldWaits.end() && held->second >= kItemLockWaits;
    const ptime deadline = m_environment.now() + seconds(postponed || !wait ? 0 : kItemLockWaitSeconds);
    // Held by another process: that may change within the wait.
    for (;;) {
        const Linux::CSharedLock::EResult_t taken = lock.Take(name);
        if (taken == Linux::CSharedLock::EResult_t::Acquired)
            break;
        if (taken == Linux::CSharedLock::EResult_t::Unavailable && wait) {
            PostponeForUnusableLockFile(code, lock);
            return false;
        }
        // An entry removed meanwhile (the user cancelled, or the queue was
        // emptied) is not waited for any longer.
        if (wait && !postponed && stillQueued && !stillQueued()) {
            JXLog(EJXLogLevel::Warning, "item %s %s, and its queued entry was removed meanwhile: it is no "
                  "longer queued", code.GetUTF8Buffer(), lock.Why().c_str());
            m_heldWaits.erase(code);
            return false;
        }
        if (m_environment.now() >= deadline) {
            if (!wait)
                return false;
            if (postponed) {
                m_postponedQueued = true;
                return false;
            }
            const unsigned waits = ++m_heldWaits[code];
            if (waits == 1)
                JXLog(EJXLogLevel::Warning, "item %s %s: it stays queued and is tried again at the next cycle",
                      code.GetUTF8Buffer(), lock.Why().c_str());
            if (waits < kItemLockWaits) {
                failed = true;
                return false;
            }
            m_postponedQueued = true;
            JXLog(EJXLogLevel::Warning, "item %s %s, after %u waits: it stays queued and its lock is looked at "
                  "again every few minutes", code.GetUTF8Buffer(), lock.Why().c_str(), waits);
            ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Download postponed."),
                              code + CJXString::FromUTF8String((" " + lock.Why() + ". It stays queued and is "
                                                                "downloaded by itself once it is free. "
                                                                + lock.Remedy()).c_str()));
            return false;
        }
        Sleep(seconds(1));
    }
    if (postponed)
        JXLog(EJXLogLevel::Info, "item %s is free again: it is downloaded now", code.GetUTF8Buffer());
    m_heldWaits.erase(code);
    return true;
}

void CPHDownloaderApp::WaitBehindAnotherUser(const CJXString& code, const std::string& entry)
{
    // That user's programs usually take their file within seconds; one that
    // stays (a program that no longer runs, or a file a member put there) is
    // told once.
    m_postponedQueued = true;
    if (++m_foreignWaits[code] != kItemLockWaits)
        return;
    JXLog(EJXLogLevel::Warning, "item %s waits for %s: it stays queued and is looked at again every few minutes",
          code.GetUTF8Buffer(), entry.c_str());
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Download postponed."),
                      code + CJXString::FromUTF8String((" waits for another user's download or installation of it ("
                                                        + entry + "). It stays queued and is downloaded by itself "
                                                        "once that is done. An administrator can remove that file if "
                                                        "that user's programs no longer run.")
                                                           .c_str()));
}

void CPHDownloaderApp::PostponeForUnusableLockFile(const CJXString& code, const Linux::CSharedLock& lock)
{
    m_heldWaits[code] = std::max(m_heldWaits[code], kItemLockWaits);
    m_postponedQueued = true;
    if (m_toldLockFileUnusable)
        return;
    m_toldLockFileUnusable = true;
    JXLog(EJXLogLevel::Warning, "item %s %s: the queued items stay queued and are looked at again every few "
          "minutes", code.GetUTF8Buffer(), lock.Why().c_str());
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Download postponed."),
                      CJXString::FromUTF8String(("The queued solutions " + lock.Why() + ". They stay queued and are "
                                                 "downloaded by themselves once it can be used. " + lock.Remedy())
                                                    .c_str()));
}

void CPHDownloaderApp::CancelQueue(const char* why, bool tellUser)
{
    const std::size_t items = CancelAllDownloads();
    if (items == 0)
        return;
    JXLog(EJXLogLevel::Warning, "%s: the download queue is emptied (%zu queued items removed)", why, items);
    if (!tellUser)
        return;
    const std::string count = std::to_string(items);
    ShowNoAccountBalloon(CJXString(L"No Kestrova account is connected on this computer, so ")
                         + CJXString::FromUTF8String(count.c_str())
                         + CJXString(items == 1 ? L" solution was removed from the download queue. "
                                                : L" solutions were removed from the download queue. ")
                         + CJXString(L"Connect your account, then select them again."));
}

void CPHDownloaderApp::SetAsideUnusable(const CJXSharedFolder& selected, const std::string& name,
                                        const std::string& why)
{
    const fs::path entry = selected.Path() / name;
    if (m_toldUnusable.count(name) != 0)
        return;
    // Any member chooses the names of queue files: shown with their control
    // characters replaced.
    JXLog(EJXLogLevel::Warning, "the queued file %s cannot be downloaded: %s", JXLoggable(entry.string()).c_str(),
          why.c_str());
    const bool setAside = Linux::SetAsideUnreadable(entry);
    if (!setAside)
        m_toldUnusable.insert(name);
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Download failed."),
                      CJXString::FromUTF8String(JXLoggable(name).c_str())
                          + CJXString(setAside ? L" in the download queue cannot be read and was set aside. "
                                               : L" in the download queue cannot be read. ")
                          + CJXString(L"Please select the solution again."));
}

} // namespace Packhall
