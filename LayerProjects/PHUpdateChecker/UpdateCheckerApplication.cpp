// The update cycle of the update checker agent.
#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"
#include "LayerProjects/PHUpdateChecker/Layer1DocumentProcessor.h"
#include "LayerProjects/PHUpdateChecker/SearchIndexRebuild.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXTimer.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"
#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/ServerClient/PHProxyPreferences.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"
#include "PackhallVersion.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace Packhall {

using PHClientTypes::Result_t;

const std::array<pt::time_duration, 9> UpdateChecker::aBadConnectionTemporaryTimeout = {
    pt::minutes(5), pt::minutes(5), pt::minutes(10), pt::minutes(20), pt::minutes(30),
    pt::hours(1),   pt::hours(2),   pt::hours(3),    pt::hours(24),
};

const wchar_t* const kUpdateCheckerProductVersion = L"" PACKHALL_VERSION_TEXT;

namespace {

constexpr int kCheckPeriodMilliseconds = 300000;

// A check is bounded in time as a whole, so that a slow or hostile server
// holds the agent (its timer, its alerts) for a bounded time only: all its
// requests, the error reports on the way included, end within the bound,
// and the first one that runs out of time ends the check, so a server that
// falls silent holds it for one exchange's time limit, not one per request.
class CCheckTimeBound {
public:
    explicit CCheckTimeBound(IPHPackhallClient* client) : m_client(client) { m_client->BeginTimeBound(); }
    ~CCheckTimeBound() { m_client->EndTimeBound(); }
    CCheckTimeBound(const CCheckTimeBound&) = delete;
    CCheckTimeBound& operator=(const CCheckTimeBound&) = delete;

private:
    IPHPackhallClient* m_client;
};

class CSystemClock : public IPHUpdateClock {
public:
    pt::ptime Now() override { return pt::second_clock::local_time(); }
    void SleepUntil(const pt::ptime& until) override
    {
        for (pt::ptime now = Now(); now < until; now = Now())
            std::this_thread::sleep_for(std::chrono::milliseconds((until - now).total_milliseconds()));
    }
};

bool ChecksEnabled(const IPreferencesManager* preferences)
{
    return preferences && !preferences->GetCheckupTimeInterval().is_not_a_date_time();
}

SUpdatesResult NothingSent(EUpdateResult code)
{
    return SUpdatesResult(code, Result_t(PHClientTypes::ResultFailed));
}

// An update whose exchange with the server succeeded and whose document
// could not be written here: the connection is not to blame.
bool FailedToWrite(const SUpdatesResult& outcome)
{
    return outcome.code == UpdateError && outcome.result.resultKind == PHClientTypes::ResultOk;
}

const wchar_t* StateText(EUpdateResult result)
{
    switch (result) {
    case UpdateNothingNew: return L"s";
    case UpdateDone: return L"u";
    case UpdateBadAuthorization: return L"ba";
    case UpdateEmptyProfile: return L"ep";
    case UpdateError: return L"ue";
    }
    return L"";
}

// What tells the profile update and the catalogue update apart.
struct SDocumentKind {
    pt::ptime (IPreferencesManager::*localTime)() const;
    void (IPreferencesManager::*setLocalTime)(const pt::ptime&);
    Result_t (IPHPackhallClient::*serverTime)(pt::ptime&);
    Result_t (IPHPackhallClient::*request)(IPHPackhallClient::DocumentHolder&, pt::ptime*);
    bool isProfile;
};

const SDocumentKind kProfileKind = {
    &IPreferencesManager::GetProfileCheckupServerTime, &IPreferencesManager::SetProfileCheckupServerTime,
    &IPHPackhallClient::GetProfileServerModifyTime, &IPHPackhallClient::UserProfileXmlRequest, true};

const SDocumentKind kProductsKind = {
    &IPreferencesManager::GetProductsCheckupServerTime, &IPreferencesManager::SetProductsCheckupServerTime,
    &IPHPackhallClient::GetProductsServerModifyTime, &IPHPackhallClient::ProductsInfoXmlRequest, false};

// Marks a document kind as being applied for the life of the object.
class CInProgress {
public:
    explicit CInProgress(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CInProgress() { m_flag = false; }
    CInProgress(const CInProgress&) = delete;
    CInProgress& operator=(const CInProgress&) = delete;

private:
    bool& m_flag;
};

} // namespace

IUpdateCheckerApplication* IUpdateCheckerApplication::GetInstance()
{
    return &CUpdateCheckerApplication::Instance();
}

CUpdateCheckerApplication& CUpdateCheckerApplication::Instance()
{
    static CUpdateCheckerApplication application;
    return application;
}

CUpdateCheckerApplication::CUpdateCheckerApplication() = default;
CUpdateCheckerApplication::~CUpdateCheckerApplication() = default;

void CUpdateCheckerApplication::SetClock(IPHUpdateClock* clock)
{
    testClock = clock;
}

IPHUpdateClock& CUpdateCheckerApplication::clock()
{
    static CSystemClock systemClock;
    return testClock ? *testClock : systemClock;
}

bool CUpdateCheckerApplication::AnotherCopyRuns()
{
    if (!anotherCopy)
        anotherCopy = IsAnotherCopyOfApplicationAlreadyRunning();
    return *anotherCopy;
}

bool CUpdateCheckerApplication::Run(bool interactive)
{
    // Without the shared folders there is no catalogue to keep for this
    // user: the agent says what to do and neither starts the window nor the
    // menu-bar agent nor stays.
    if (ExplainUnusableSharedFolders())
        return false;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    const bool accountMissing = preferences->GetSHelpDeskId().IsEmpty();
    const bool another = AnotherCopyRuns();
    const bool enabled = ChecksEnabled(preferences);

    bool noAccountHandled = false;
    if (accountMissing && enabled) {
        preferences->SetProfileCheckupServerTime(pt::ptime(pt::not_a_date_time));
        preferences->SavePreferences();
        if (!silentMode) {
            preferences->SetFirstRun(false);
            preferences->SavePreferences();
        }
        ++messageBoxCounter;
        noAccountHandled = true;
    }

    const fs::path window = PathManager::GetUserInterfaceModulePath();
    const bool startWindow = !silentMode && !interactive && !noAccountHandled;
    ExplainMissingServer(startWindow);
    const bool deferWindow = startWindow && afterStart;
    if (startWindow && !afterStart)
        RunApplication(window, CJXString());

    if (enabled) {
        const SUpdatesResult outcome = RunOnce(interactive);
        if (outcome.code == UpdateDone) {
            performRunCheck(UpdateDone);
            RunApplication(PathManager::GetUpdateChecketModulePath(), CJXString(L"-Reindex -Silent"));
        } else if (outcome.code == UpdateError && !silentMode && !FailedToWrite(outcome) && !notSetUpExplained) {
            // (An exchange that succeeded failed here, in writing what came:
            // the log says what; the connection is not to blame. Nor is it
            // when the settings are incomplete: that was said already, nor
            // when the server refused the server account: that is said
            // with the account file to look at, read now.)
            if (IsRefusedAccount(outcome.result))
                ShowAccountNotAcceptedMessage(PHServerSettings::DescribeRefusedAccount());
            else
                ShowNetworkErrorMessage(outcome.result);
        }
        // The window may be waiting for this check (its "Check for updates"
        // started it): whatever the outcome, it learns that the check has
        // ended, once its alert was answered.
        if (!silentMode && IsApplicationAlreadyRunning(window))
            RunApplication(window, CJXString(L"KVPH_CHECKED=") + StatusCodeOf(outcome.code));
    }

    if (syncCallbackMode) {
        RunApplication(window, CJXString(L"KVPH_SYNC_CALLBACK"));
        clock().SleepUntil(clock().Now() + pt::seconds(1));
    }
    if (deferWindow)
        RunApplication(window, CJXString());
    if (another)
        return false;

    SetLaunchOnSystemStartup(false);
    SetLaunchOnSystemStartup(true);
    checkTimer.reset();
    checkTimer = IJXTimer::Create(this, &CUpdateCheckerApplication::onTimer, nullptr);
    checkTimer->Start(kCheckPeriodMilliseconds, true);
    return true;
}

void CUpdateCheckerApplication::ExplainMissingServer(bool windowStarts)
{
    if (notSetUpExplained)
        return;
    const CJXString reason = PHServerSettings::DescribeMissing(PHServerSettings::ENeed_t::eCatalogue);
    if (reason.IsEmpty())
        return;
    // Once per process: every later check fails the same way.
    notSetUpExplained = true;
    JXLogText(EJXLogLevel::Error, reason.GetUTF8Buffer());
    // A window about to start explains its own missing settings and an
    // account file it cannot use; a silent run only logs.
    const bool windowExplains =
        windowStarts && (!PHServerSettings::DescribeMissing(PHServerSettings::ENeed_t::ePages).IsEmpty() ||
                         !PHServerSettings::Read().accountProblem.IsEmpty());
    if (!silentMode && !windowExplains)
        ShowNotSetUpMessage(reason);
}

bool CUpdateCheckerApplication::ExplainUnusableSharedFolders()
{
    const std::string problem = Linux::DescribeUnwritableSharedFolder(PathManager::GetPackhallDirectory());
    if (problem.empty())
        return false;
    if (sharedFoldersExplained)
        return true;
    sharedFoldersExplained = true;
    JXLogText(EJXLogLevel::Error, problem);
    if (!silentMode)
        ShowNotSetUpMessage(CJXString::FromUTF8String(problem.c_str()));
    return true;
}

SUpdatesResult CUpdateCheckerApplication::RunOnce(bool interactive)
{
    if (ExplainUnusableSharedFolders())
        return NothingSent(UpdateError);
    RunApplication(PathManager::GetBalloonModulePath(), CJXString());
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!ChecksEnabled(preferences))
        return NothingSent(UpdateNothingNew);

    const SUpdatesResult outcome = checkWithNews();

    switch (outcome.code) {
    case UpdateError:
        badConnectionIndex = std::min(badConnectionIndex + 1, static_cast<int>(UpdateChecker::aBadConnectionTemporaryTimeout.size()) - 1);
        break;
    case UpdateBadAuthorization:
        if (!interactive && !preferences->GetSHelpDeskId().IsEmpty() && !silentMode && messageBoxCounter == 0) {
            preferences->SetSHelpDeskId(CJXString());
            preferences->SetHelpDeskId(CJXString());
            preferences->SavePreferences();
            ++messageBoxCounter;
            ShowBadAuthorizationMessage(outcome.result);
        }
        badConnectionIndex = -1;
        break;
    case UpdateDone:
        RunApplication(PathManager::GetBalloonModulePath(), CJXString());
        badConnectionIndex = -1;
        break;
    case UpdateNothingNew:
    case UpdateEmptyProfile:
        break;
    }
    return outcome;
}

bool CUpdateCheckerApplication::OpenDocument(const CJXString& path)
{
    return ILayer1DocumentProcessor::GetInstance()->ProcessDocument(path);
}

SUpdatesResult CUpdateCheckerApplication::UpdateProductsAndProfile()
{
    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    preparePHClient(client);
    const SUpdatesResult profile = updateProfile(client);
    client->ResetAuthorizationState();
    const SUpdatesResult products = updateProductsInfo(client);
    // The worse outcome wins; on equal codes the catalogue's.
    SUpdatesResult outcome = products.code < profile.code ? profile : products;
    if (outcome.code == UpdateNothingNew || outcome.code == UpdateDone)
        CleanErrorLog();
    else if (FailedToWrite(outcome))
        WriteErrorLog(CJXString::FromUTF8String(kStatusCodeWriteFailed));
    else if (IsRefusedAccount(outcome.result) || outcome.result.transferFailure == EJXTransferFailure::eTooSlow)
        WriteErrorLog(outcome.result);
    else
        WriteErrorLog(outcome.code);
    return outcome;
}

SUpdatesResult CUpdateCheckerApplication::UpdateProfile()
{
    if (IPreferencesManager::GetInstance()->GetSHelpDeskId().IsEmpty())
        return NothingSent(UpdateEmptyProfile);
    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    preparePHClient(client);
    return updateProfile(client);
}

SUpdatesResult CUpdateCheckerApplication::UpdateProductsInfo()
{
    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    preparePHClient(client);
    return updateProductsInfo(client);
}

namespace {

// One profile or catalogue update: the document is fetched when the server
// holds a newer one than the one applied last (or the times are unknown).
SUpdatesResult UpdateDocument(const SDocumentKind& kind, IPHPackhallClient* client, IPHUpdateClock& clock,
                              bool& inProgress, bool haveLocalCopy)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!ChecksEnabled(preferences))
        return NothingSent(UpdateNothingNew);
    if (inProgress)
        return NothingSent(UpdateNothingNew); // asked for by a document of the same kind

    const pt::ptime localTime = (preferences->*kind.localTime)();
    pt::ptime serverTime(pt::not_a_date_time);
    const Result_t first = (client->*kind.serverTime)(serverTime);
    if (serverTime.is_neg_infinity())
        return SUpdatesResult(UpdateBadAuthorization, first);
    const bool newer = localTime.is_not_a_date_time() || serverTime.is_not_a_date_time() || localTime < serverTime;
    if (!newer && haveLocalCopy)
        return SUpdatesResult(UpdateNothingNew, first);

    const pt::ptime checkTime = clock.Now();
    preferences->SetLastCheckupTime(checkTime);
    IPHPackhallClient::DocumentHolder document;
    pt::ptime version(pt::not_a_date_time);
    const Result_t second = (client->*kind.request)(document, &version);
    if (second.resultKind == PHClientTypes::ResultRejected)
        return SUpdatesResult(UpdateBadAuthorization, second);
    if (second.resultKind != PHClientTypes::ResultOk)
        return SUpdatesResult(UpdateError, second);

    ILayer1DocumentProcessor* processor = ILayer1DocumentProcessor::GetInstance();
    const unsigned failedBefore = processor->FailedWrites();
    {
        CInProgress applying(inProgress);
        processor->ProcessDocument(document.get());
    }
    // A document that could not be written in full is not the applied one:
    // the error is said through the status file, and the next check fetches
    // the document again.
    if (processor->FailedWrites() != failedBefore)
        return SUpdatesResult(UpdateError, second);
    // The document's commands may have re-read the preferences.
    preferences->SetLastCheckupTime(checkTime);
    (preferences->*kind.setLocalTime)(version);
    preferences->SavePreferences();
    if (kind.isProfile) {
        preparePHClient(client);
        client->ConfirmProfile(preferences->GetHelpDeskId(), preferences->GetUnitValue());
    }
    return SUpdatesResult(UpdateDone, second);
}

} // namespace

SUpdatesResult CUpdateCheckerApplication::updateProfile(IPHPackhallClient* client)
{
    return UpdateDocument(kProfileKind, client, clock(), profileInProgress, true);
}

SUpdatesResult CUpdateCheckerApplication::updateProductsInfo(IPHPackhallClient* client)
{
    return UpdateDocument(kProductsKind, client, clock(), productsInProgress, hasAvailableItems());
}

SUpdatesResult CUpdateCheckerApplication::updateNews(IPHPackhallClient* client)
{
    if (!ChecksEnabled(IPreferencesManager::GetInstance()))
        return NothingSent(UpdateNothingNew);
    IPHPackhallClient::DocumentHolder document;
    const Result_t result = client->NewsXmlRequest(document);
    if (result.resultKind == PHClientTypes::ResultRejected)
        return SUpdatesResult(UpdateBadAuthorization, result);
    if (result.resultKind != PHClientTypes::ResultOk)
        return SUpdatesResult(UpdateError, result);
    const bool applied = ILayer1DocumentProcessor::GetInstance()->ProcessDocument(document.get());
    return SUpdatesResult(applied ? UpdateDone : UpdateNothingNew, result);
}

SUpdatesResult CUpdateCheckerApplication::checkWithNews()
{
    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    CCheckTimeBound bound(client);
    const SUpdatesResult outcome = UpdateProductsAndProfile();
    preparePHClient(client);
    updateNews(client);
    return outcome;
}

bool CUpdateCheckerApplication::hasAvailableItems() const
{
    std::vector<std::string> names;
    return CJXSharedFolder::Open(PathManager::ProvideAvailableDirectory()).List(names) && !names.empty();
}

void CUpdateCheckerApplication::performRunCheck(EUpdateResult result)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!ChecksEnabled(preferences))
        return;
    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    client->SetUnitIdAndValue(preferences->GetUnitId(), preferences->GetUnitValue());
    ApplyProxyPreferences(*preferences, *client, nullptr);
    client->PerformRunCheck(preferences->GetHelpDeskId(), preferences->GetUnitValue(),
                            CJXString(kUpdateCheckerProductVersion), preferences->GetProfileCheckupServerTime(),
                            CJXString(StateText(result)));
}

void CUpdateCheckerApplication::onTimer(IJXTimer*)
{
    OnTimer();
}

void CUpdateCheckerApplication::OnTimer()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    const pt::ptime now = clock().Now();
    const pt::ptime last = preferences->GetLastCheckupTime();
    pt::time_duration interval = badConnectionIndex < 0 ? preferences->GetCheckupTimeInterval()
                                                        : UpdateChecker::aBadConnectionTemporaryTimeout[badConnectionIndex];
    if (interval.is_not_a_date_time())
        return; // offline
    if (interval.is_special()) {
        // Saved at once: the check below re-reads the preferences.
        interval = IPreferencesManager::timeMonthInterval;
        preferences->SetCheckupTimeInterval(interval);
        preferences->SavePreferences();
    }
    const bool due = last.is_special() || last + interval < now;
    if (!due)
        return;
    const SUpdatesResult outcome = checkWithNews();
    // A check that reached the server ends the back-off, so the normal
    // interval applies again after the network came back.
    if (outcome.code == UpdateNothingNew || outcome.code == UpdateDone)
        badConnectionIndex = -1;
}

void CUpdateCheckerApplication::CancelDownload()
{
    // The user's own queued items; other users' stay queued. Listed and
    // removed through the open Selected folder: an entry is removed as it
    // is (a link as a link), never followed.
    const CJXSharedFolder selected = CJXSharedFolder::Open(PathManager::ProvideSelectedDirectory());
    std::vector<std::string> names;
    selected.List(names);
    for (const std::string& name : names)
        if (Linux::IsOwnEntry(selected, name))
            selected.RemoveTree(name);
}

void CUpdateCheckerApplication::CleanAvailable()
{
    // Every entry of the catalogue folder goes, through its descriptor; the
    // folder stays for the collections that watch it.
    EmptySharedFolder(PathManager::ProvideAvailableDirectory());
}

void CUpdateCheckerApplication::CreateIndex()
{
    RebuildSearchIndexFile();
    const fs::path window = PathManager::GetUserInterfaceModulePath();
    if (IsApplicationAlreadyRunning(window))
        RunApplication(window, CJXString(L"KVPH_RELOADINDEX"));
}

void preparePHClient(IPHPackhallClient* client)
{
    client->ResetAuthorizationState();
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    client->SetLoginAndPassword(preferences->GetLogin(), preferences->GetPassword(), preferences->GetSHelpDeskId(),
                                preferences->GetHelpDeskId());
    client->SetUnitIdAndValue(preferences->GetUnitId(), preferences->GetUnitValue());
    ApplyProxyPreferences(*preferences, *client, IPHErrorManager::GetInstance());
}

} // namespace Packhall
