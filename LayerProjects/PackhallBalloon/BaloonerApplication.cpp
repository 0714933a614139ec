#include "LayerProjects/PackhallBalloon/BaloonerApplication.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "LayerProjects/PackhallBalloon/PHNewsManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"
#include "View/Common/StatusManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using boost::posix_time::ptime;

namespace Packhall {

namespace {

const CJXString kTooltipFirstLine(L"Kestrova Packhall\n");

// "N solution is" / "N solutions are" and the like.
CJXString CountPiece(unsigned count, const wchar_t* noun)
{
    CJXString piece = CJXString::FromUTF8String((std::to_string(count) + " ").c_str());
    piece += CJXString(noun);
    piece += CJXString(count == 1 ? L" is" : L"s are");
    return piece;
}

// An address of one of the maker's sites; empty when the site is not set up.
CJXString SiteAddress(const CJXString& origin, const wchar_t* pathAndQuery)
{
    if (origin.IsEmpty())
        return CJXString();
    CJXString address = origin;
    address += CJXString(pathAndQuery);
    return address;
}

// The sites of the catalogue's server settings (catalogue, help desk, web
// site, account) that a notice may open.
std::vector<std::string> NoticeOrigins()
{
    const SPHServerSettings settings = PHServerSettings::Read();
    std::vector<std::string> origins;
    for (const CJXString* origin : {&settings.catalogueOrigin, &settings.helpDeskOrigin, &settings.websiteOrigin,
                                    &settings.accountOrigin})
        if (!origin->IsEmpty())
            origins.emplace_back(origin->GetUTF8Buffer());
    return origins;
}

bool MayOpen(const CJXString& url, const std::vector<std::string>& origins)
{
    const char* address = url.GetUTF8Buffer();
    return address && IsNoticeAddress(address, origins);
}

void OpenSite(const CJXString& origin, const wchar_t* pathAndQuery)
{
    const CJXString address = SiteAddress(origin, pathAndQuery);
    if (address.IsEmpty()) {
        JXLog(EJXLogLevel::Notice, "the web site is not set up in the server settings");
        return;
    }
    OpenURL(address);
}

} // namespace

CBaloonerApplication::CBaloonerApplication(IBalloonerControl& control, std::function<IPHNewsManager*()> news,
                                           Clock now)
    : m_control(control), m_newsFactory(std::move(news)), m_now(std::move(now))
{
}

CBaloonerApplication::~CBaloonerApplication()
{
    m_control.SetDelegate(nullptr);
}

bool CBaloonerApplication::Run()
{
    // A second copy starts nothing: notices start the agent, and a notice
    // about a failure must not send the item round the downloader and the
    // installer again at once; the running copy already saw to the
    // downloader. Who queues work starts the downloader itself.
    if (IsAnotherCopyOfApplicationAlreadyRunning())
        return false;
    // The first copy makes sure the downloader runs; it keeps itself single.
    RunApplication(PathManager::GetDownloaderModulePath(), CJXString());
    IStatusManager::GetInstance()->AddListener(this);
    m_news = m_newsFactory();
    m_news->AddListener(this);
    m_control.SetDelegate(this);
    update();
    return true;
}

bool CBaloonerApplication::OnNotify(const CJXBroadcaster*, CJXNotification* notification)
{
    if (!dynamic_cast<IStatusManager::CProcessStatusChangedNotification*>(notification) &&
        !dynamic_cast<IPHNewsManager::CPHNewsUpdateNotification*>(notification))
        return false;
    update();
    return true;
}

void CBaloonerApplication::update()
{
    IStatusManager* status = IStatusManager::GetInstance();
    const CJXString line = status->GetProcessStatusString();
    if (status->NeedShowInstallationFinishedMessage()) {
        m_news->AddMessage(CJXString(L"kestrovaph:ph_browse;KVPH_INSTALLED"), CJXString(L"Installation Finished"),
                           CJXString(L"You can start using your new products"), IPHNewsMessage::DescriptionText);
        m_control.SetTooltTipText(CJXString(L"Kestrova Packhall\nInstallation Finished"));
    } else if (line.IsEmpty()) {
        updateNoProcess();
    } else {
        CJXString tooltip = kTooltipFirstLine;
        tooltip += line;
        m_control.SetTooltTipText(tooltip);
    }
    updateNews();
    m_control.ShowIcon();
}

CJXString CBaloonerApplication::SummaryText(unsigned solutionUpdates, unsigned productUpdates,
                                            unsigned notInstalled)
{
    CJXString text;
    if (solutionUpdates) {
        text += CountPiece(solutionUpdates, L"solution");
        text += CJXString(L" ready to update\n");
    }
    if (productUpdates) {
        text += CountPiece(productUpdates, L"product");
        text += CJXString(L" ready to update\n");
    }
    if (notInstalled) {
        text += CountPiece(notInstalled, L"solution");
        text += CJXString(L" ready to install");
    }
    return text;
}

void CBaloonerApplication::updateNoProcess()
{
    unsigned productUpdates = 0;
    unsigned solutionUpdates = 0;
    unsigned notInstalled = 0;
    for (EProductType_t type : {ProductTypeProduct, ProductTypeSolution}) {
        IPHAvailableManager* catalogue = IPHAvailableManager::GetInstance(type);
        std::lock_guard<std::recursive_mutex> guard(catalogue->Io_mutex());
        for (unsigned long i = 0; i < catalogue->GetProductsCount(); ++i) {
            const EProductStatus_t itemStatus = catalogue->GetProductStatus(catalogue->GetProductByIdx(i));
            if (itemStatus == StatusUpdateAvailable)
                ++(type == ProductTypeProduct ? productUpdates : solutionUpdates);
            else if (itemStatus == StatusNotInstalled && type == ProductTypeSolution)
                ++notInstalled;
        }
    }
    if (solutionUpdates == 0 && productUpdates == 0 && m_news->empty())
        return;

    CJXString tooltip = kTooltipFirstLine;
    tooltip += SummaryText(solutionUpdates, productUpdates, notInstalled);
    m_control.SetTooltTipText(tooltip);

    // The update notice comes at most once per check-up interval; the gate
    // is shared with the other programs through the preferences.
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!preferences->TryLoadPreferences())
        return;
    const ptime now = m_now();
    if (now < preferences->GetLastUpdateBalloonTime() || solutionUpdates + productUpdates == 0)
        return;
    m_news->AddMessage(CJXString(L"kestrovaph:ph_browse;KVPH_AVAILABLE"), CJXString(L"Kestrova updates are available"),
                       CJXString(L"Click here for details"), IPHNewsMessage::DescriptionText);
    preferences->SetLastUpdateBalloonTime(now + preferences->GetCheckupTimeInterval());
    preferences->SavePreferences();
}

bool CBaloonerApplication::updateNews()
{
    // The control calls OnBalloonClose at the end of every notice, which
    // asks for the next one: while the loop below runs, that call returns at
    // once and the loop takes the next message, so the stack does not grow
    // with the number of queued messages.
    if (!m_news || m_news->empty() || m_delivering)
        return false;
    m_delivering = true;
    std::optional<std::vector<std::string>> origins; // read once, when a message has an address
    while (!m_news->empty()) {
        std::unique_ptr<IPHNewsMessage> message = std::move(m_news->front());
        m_news->pop();
        m_control.SetBalloonTitle(message->GetTitle());
        m_control.SetBalloonDescription(message->GetDescription());
        // A notice offers to open only what a click may open: one of the
        // catalogue's sites or a program link meant for notices. Any other
        // address is not offered; the message is shown all the same.
        const CJXString url = message->GetUrl();
        if (!url.IsEmpty() && !origins)
            origins = NoticeOrigins();
        if (url.IsEmpty() || MayOpen(url, *origins)) {
            m_control.SetBalloonUrl(url);
        } else {
            m_control.ClearBalloonUrl();
            if (!m_toldAddressNotOffered)
                JXLog(EJXLogLevel::Notice, "a notice's address is neither one of the catalogue's sites nor a link "
                                           "the agent accepts: the notice is shown without it");
            m_toldAddressNotOffered = true;
        }
        const bool shown = m_control.ShowBalloon();
        m_news->MessageTaken(*message, shown);
    }
    m_delivering = false;
    return true;
}

void CBaloonerApplication::OnBalloonClose()
{
    updateNews();
}

void CBaloonerApplication::OnBalloonClick(const CJXString& url)
{
    if (url.IsEmpty()) {
        RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString());
        return;
    }
    // Notices carry addresses from server replies: only the catalogue's
    // sites and the program links meant for notices are opened, whatever
    // the desktop hands back.
    if (MayOpen(url, NoticeOrigins()))
        OpenURL(url);
    else
        JXLog(EJXLogLevel::Notice, "menu-bar agent: a notice's address is not one a notice may open; nothing opened");
}

void CBaloonerApplication::OnPreferences()
{
    RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString(L"KVPH_PROXY"));
}

void CBaloonerApplication::OnHelp()
{
    OpenSite(PHServerSettings::Read().helpDeskOrigin, L"/help.php?p=KVPH&o=mac");
}

void CBaloonerApplication::OnNews()
{
    OpenSite(PHServerSettings::Read().websiteOrigin, L"/news");
}

void CBaloonerApplication::OnAccount()
{
    OpenSite(PHServerSettings::Read().accountOrigin, L"/account/profile.php");
}

void CBaloonerApplication::OnPause()
{
    // Terminating waits until the downloader is gone, so it cannot write a
    // descriptor after the ones below are removed.
    if (!TerminateApplication(PathManager::GetDownloaderModulePath()))
        return;
    // Listed and removed through the open Downloaded folder: an entry is
    // removed as it is (a link as a link), never followed.
    const CJXSharedFolder downloads = CJXSharedFolder::Open(PathManager::ProvideDownloadsDirectory());
    std::vector<std::string> names;
    if (!downloads.List(names))
        return;
    for (const std::string& name : names) {
        // Only the user's own downloads pause: other users' downloaders
        // keep theirs.
        if (name.empty() || name[0] != '~' || !Linux::IsOwnEntry(downloads, name))
            continue;
        if (!downloads.RemoveTree(name))
            JXLog(EJXLogLevel::Warning, "cannot remove a download in progress: %s", std::strerror(errno));
    }
}

void CBaloonerApplication::OnResume()
{
    RunApplication(PathManager::GetDownloaderModulePath(), CJXString());
}

void CBaloonerApplication::OnExitPH()
{
    OnPause();
    TerminateApplication(PathManager::GetUserInterfaceModulePath());
    TerminateApplication(PathManager::GetUpdateChecketModulePath());
    TerminateApplication(PathManager::GetInstallerModulePath());
    OnHide();
}

void CBaloonerApplication::OnHide()
{
    m_control.CloseBalloon();
    ExitApplication();
}

bool CBaloonerApplication::IsDownloading()
{
    return IStatusManager::GetInstance()->HasProcessStatus(StatusDownloading);
}

bool CBaloonerApplication::IsPaused()
{
    IStatusManager* status = IStatusManager::GetInstance();
    return !status->HasProcessStatus(StatusDownloading) && status->HasProcessStatus(StatusWaitingForDownload);
}

IBaloonerApplication* IBaloonerApplication::GetInstance()
{
    static CBaloonerApplication application(
        *IBalloonerControl::GetInstance(), [] { return IPHNewsManager::GetInstance(); },
        [] { return boost::posix_time::second_clock::local_time(); });
    return &application;
}

} // namespace Packhall
