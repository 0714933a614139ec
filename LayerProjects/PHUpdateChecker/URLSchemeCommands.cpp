// The commands of the program's link scheme.
#include "LayerProjects/PHUpdateChecker/URLSchemeCommands.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/PHUpdateChecker/Layer1DocumentProcessor.h"
#include "LayerProjects/PHUpdateChecker/UpdateCheckerApplication.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Model/ServerClient/PackhallClient.h"
#include "Model/SharedFiles.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include <boost/filesystem/operations.hpp>

#include <glib.h>

#include <memory>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace Packhall {

namespace {

// Converts UTF-8 text to the wide string type that the Jovix calls below take, for the HTTP
// fields, the addresses and the window arguments.
CJXString Wide(const std::string& text)
{
    return CJXString::FromUTF8String(text.c_str());
}

// Lowercases by a round trip through CJXString::ToLower, so that QueueSolutions compares codes and
// entry names by one rule.
std::string Lower(const std::string& text)
{
    CJXString wide = Wide(text);
    return JXUtf8(wide.ToLower());
}

// The catalogue folder and the queue of the items to download.
CJXSharedFolder AvailableFolder()
{
    return CJXSharedFolder::Open(PathManager::ProvideAvailableDirectory());
}

// Each call opens the folder anew. QueueSolutions and OfferUpdate use it as the copy's target,
// with AvailableFolder as its source.
CJXSharedFolder SelectedFolder()
{
    return CJXSharedFolder::Open(PathManager::ProvideSelectedDirectory());
}

// The buttons keep their given order. When answer is given, it receives the index of the pressed
// button, e.g. 1 for "Yes" in OfferUpdate's {"No", "Yes"}.
void ShowPackhallAlert(const wchar_t* text, std::vector<CJXString> buttons, std::size_t* answer = nullptr)
{
    SAlert alert{CJXString(L"Packhall"), CJXString(text), std::move(buttons)};
    const std::size_t pressed = IPHAlertPresenter::GetInstance().Present(alert);
    if (answer)
        *answer = pressed;
}

// The path is opened only within the folders that LinkDocumentFolders returns; a refusal there
// becomes eRefused.
ELinkOutcome_t OpenDocumentLink(const std::string& path)
{
    return OpenLinkDocument(path, LinkDocumentFolders()) ? ELinkOutcome_t::eHandled : ELinkOutcome_t::eRefused;
}

// The value of one parameter of an address's query; empty when absent.
std::string QueryValue(const std::string& address, const std::string& name)
{
    // Splits at the first '?' and then at each '&'. A pair matches by the prefix "name=", so for
    // "x?s=ab&p=1" and "s" the result is "ab". The first match wins, and its value is returned as
    // it is, without unescaping.
    const std::string::size_type query = address.find('?');
    if (query == std::string::npos)
        return std::string();
    std::istringstream pairs(address.substr(query + 1));
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
    }
    return std::string();
}

// The first line of the sign-in file "P" of the user's own state folder, as
// the window wrote it; empty when it is missing or refused (not the user's,
// a link, a FIFO, a second name of some file).
std::string PendingSignInNumber(const CJXSharedFolder& state)
{
    // Only an entry that the effective user owns and that is no larger than the status limit is
    // read.
    SJXEntryRules rules;
    rules.owner = ::geteuid();
    rules.maxSize = SSharedFileLimits::kStatus;
    std::string bytes;
    if (!ReadSharedFile(state, "P", rules, bytes))
        return std::string();
    // Only the first line counts, with a trailing CR dropped, so "123\r\nrest" gives "123".
    std::string line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The second half of the sign-in through the account web site: the site's
// token and the one-time number go back to the site, whose answer is the
// account's secure help-desk id.
ELinkOutcome_t ActivateAccount(const std::string& command)
{
    // Without a pending number the link is refused before it is parsed and before any request is
    // made.
    const CJXSharedFolder state = CJXSharedFolder::Open(PathManager::ProvideUserStateDirectory());
    const std::string number = PendingSignInNumber(state);
    if (number.empty()) {
        JXLog(EJXLogLevel::Notice, "account link without a pending sign-in ignored");
        return ELinkOutcome_t::eRefused;
    }
    // The link is what follows the first ';' of the command. With no ';' it is empty, and the site
    // check below refuses it.
    const std::string::size_type semicolon = command.find(';');
    const std::string link = semicolon == std::string::npos ? std::string() : command.substr(semicolon + 1);
    const std::string token = QueryValue(link, "s");
    // The address is the link without its query. It must begin with the configured origin plus
    // "/", and that trailing "/" keeps a host whose name merely starts with the origin's text from
    // matching.
    const std::string address = link.substr(0, link.find('?'));
    const SPHServerSettings settings = PHServerSettings::Read();
    const std::string site = JXUtf8(settings.accountOrigin);
    if (site.empty() || !address.starts_with(site + "/")) {
        JXLog(EJXLogLevel::Warning, "account link to another site than the configured one refused");
        return ELinkOutcome_t::eRefused;
    }

    std::string answer;
    // Any exception from the session ends the exchange with an empty answer, which is handled
    // below like a sign-in the site did not confirm.
    try {
        std::unique_ptr<IJXHttpSession> session(IJXHttpSession::Create(CJXString(), CJXString(), false));
        session->SetAutomaticProxyDetection();
        session->SetExtraCAFile(settings.caFile);
        // The settings hold seconds and the session takes milliseconds; the value is widened to
        // long before the multiplication.
        session->SetRequestTimeLimit(static_cast<long>(settings.exchangeTimeLimitSeconds) * 1000);
        const IJXHttpSession::Params fields = {{CJXString(L"s"), Wide(token)}, {CJXString(L"p"), Wide(number)}};
        std::unique_ptr<IJXHttpResponse> reply(session->Post(Wide(address), fields, {}, CJXString()));
        // Only a complete exchange with status 200 gives an answer, and its trimmed text is taken
        // as the id.
        if (reply && reply->GetResult() == IJXHttpResponse::eResultOk && reply->GetStatusCode() == 200)
            answer = JXUtf8(reply->GetDataAsText().Trim());
    } catch (...) {
        JXLogCaught(EJXLogLevel::Error, "the account link's request");
    }

    // The cookie file and the pending number are removed whatever the outcome, so the same
    // one-time number is never sent a second time.
    boost::system::error_code ec;
    fs::remove(CPackhallClient::GetCookieFilePath(), ec);
    state.Remove("P");
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (answer.empty()) {
        JXLog(EJXLogLevel::Warning, "the account site did not confirm the sign-in");
    } else {
        preferences->SetSHelpDeskId(Wide(answer));
        // Clearing both server times makes the next profile and catalogue updates fetch their
        // documents, since UpdateDocument treats an unknown local time as older.
        preferences->SetProductsCheckupServerTime(pt::ptime(pt::not_a_date_time));
        preferences->SetProfileCheckupServerTime(pt::ptime(pt::not_a_date_time));
        preferences->SavePreferences();
    }
    // Both documents are updated at once, whether or not an id was stored. The application then
    // leaves silent mode and is marked as after start.
    IUpdateCheckerApplication* application = IUpdateCheckerApplication::GetInstance();
    application->UpdateProductsAndProfile();
    application->SetSilentMode(false);
    application->SetAfterStart(true);
    return ELinkOutcome_t::eHandled;
}

ELinkOutcome_t Publish(const std::vector<std::string>& arguments)
{
    // arguments[1] is the page. It is percent-escaped with no reserved characters allowed, so a
    // '/' or '?' in it stays inside one path segment.
    if (arguments.size() < 2)
        return ELinkOutcome_t::eRefused;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    gchar* page = g_uri_escape_string(arguments[1].c_str(), nullptr, FALSE);
    const std::string address = JXUtf8(preferences->GetPublishURL()) + JXUtf8(preferences->GetLevelAbr()) + "/" + page;
    g_free(page);
    // The agent exits after handing the address to the system's link opener.
    OpenURL(Wide(address));
    ExitApplication();
    return ELinkOutcome_t::eHandled;
}

// The request document for the uploader, under the name given with its
// extension replaced by ".phdx".
ELinkOutcome_t Upload(const std::vector<std::string>& arguments)
{
    RunApplication(PathManager::GetUpoaderModulePath(), CJXString());
    // arguments[1] is the upload address and arguments[2] the file name. A name that is not a safe
    // path component is refused.
    if (arguments.size() < 3 || !IsSafePathComponent(arguments[2]))
        return ELinkOutcome_t::eRefused;
    const std::string& name = arguments[2];
    const std::string::size_type dot = name.rfind('.');
    // Only the last extension is replaced: "a.b.zip" becomes "a.b.phdx", and "report" becomes
    // "report.phdx".
    const std::string fileName = (dot == std::string::npos ? name : name.substr(0, dot)) + ".phdx";
    // The address is escaped as an attribute value, so a quote in it cannot end the attribute
    // early.
    const std::string document = "<?xml version='1.0' encoding='utf-8'?><PackhallDocument><Uploads><UploadItem url=\""
        + EscapeAttributeValue(arguments[1]) + "\"></UploadItem></Uploads></PackhallDocument>";
    // The Workspaces folder is shared: written through its descriptor, so a
    // link planted in its place leads nowhere.
    const CJXSharedFolder folder = CJXSharedFolder::Open(PathManager::ProvideWorkspacesDirecory());
    if (!folder.IsOpen() || !JXFileUtilities::WriteFileWholeIn(folder.Fd(), fileName, document, 0644))
        JXLog(EJXLogLevel::Error, "cannot write the upload request");
    // Silent mode afterwards keeps a later Run from starting the window or showing network alerts.
    IUpdateCheckerApplication::GetInstance()->SetSilentMode(true);
    return ELinkOutcome_t::eHandled;
}

// Whoever queues an item starts the downloader: an agent that already runs
// starts nothing on a second start. The agent, for the notices.
void StartDownloads()
{
    RunApplication(PathManager::GetBalloonModulePath(), CJXString());
    RunApplication(PathManager::GetDownloaderModulePath(), CJXString());
}

// Each argument after the first is a solution code. It is queued when the name of a catalogue
// entry up to its first '.' equals the code, ignoring case, by copying that entry to Selected as
// base + ".phdx".
ELinkOutcome_t QueueSolutions(const std::vector<std::string>& arguments)
{
    RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString());
    const CJXSharedFolder available = AvailableFolder();
    const CJXSharedFolder selected = SelectedFolder();
    std::vector<std::string> entries;
    available.List(entries);
    // missing counts the codes that were not queued. Empty codes are taken off, while a code with
    // no matching entry or a failed copy stays counted: codes "a", "", "b" with only "a" copied
    // leave 1.
    std::size_t missing = arguments.size() - 1;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string code = Lower(arguments[i]);
        if (code.empty()) {
            --missing;
            continue;
        }
        for (const std::string& entry : entries) {
            // The base ends at the first dot, so "Abc.v2.phdx" gives "Abc".
            const std::string base = entry.substr(0, entry.find('.'));
            if (Lower(base) != code)
                continue;
            // Queued under the entry's own name: names differ by case here.
            if (CopySharedDescriptor(available, entry, selected, base + ".phdx"))
                --missing;
            // Only the first matching entry is tried, even when its copy fails.
            break;
        }
    }
    // The downloads start even when nothing was queued.
    StartDownloads();
    if (missing == 1)
        ShowPackhallAlert(L"One solution is not installed.", {CJXString(L"OK")});
    else if (missing > 1)
        ShowPackhallAlert(L"Some solutions are not installed.", {CJXString(L"OK")});
    return ELinkOutcome_t::eHandled;
}

ELinkOutcome_t Browse(const std::string& text)
{
    // Anything else starts the window application without a command.
    const bool allowed = IsLinkWindowCommand(text);
    // Only the fact is logged, never the text.
    if (!allowed && !text.empty())
        JXLog(EJXLogLevel::Notice, "a link asked for a window command not meant for links");
    // The window receives the text only when it is a window command meant for links; otherwise it
    // starts with an empty command.
    RunApplication(PathManager::GetUserInterfaceModulePath(), Wide(allowed ? text : std::string()));
    // The agent quits after starting the window unless the balloon module is already running.
    if (!IsApplicationAlreadyRunning(PathManager::GetBalloonModulePath()))
        ExitApplication();
    // Empty text counts as handled. A command not meant for links still starts the window but
    // reports eRefused.
    return allowed || text.empty() ? ELinkOutcome_t::eHandled : ELinkOutcome_t::eRefused;
}

// Any command this version does not know: offer to queue the product's own
// update.
ELinkOutcome_t OfferUpdate()
{
    // answer stays 0, the index of "No", unless the presenter reports otherwise; only index 1,
    // "Yes", queues the update.
    std::size_t answer = 0;
    ShowPackhallAlert(L"This action requires you to update Kestrova Packhall to latest version.\nUpdate now?",
                      {CJXString(L"No"), CJXString(L"Yes")}, &answer);
    if (answer != 1)
        return ELinkOutcome_t::eHandled;
    if (CopySharedDescriptor(AvailableFolder(), "KVPH.phdx", SelectedFolder(), "KVPH.phdx"))
        StartDownloads();
    else
        JXLog(EJXLogLevel::Warning, "the update of Kestrova Packhall could not be queued");
    return ELinkOutcome_t::eHandled;
}

ELinkOutcome_t RunCommand(const SProgramLink& link)
{
    const std::string& command = link.text;
    const std::vector<std::string>& arguments = link.arguments;
    // Only the command word is logged, never the link text or its arguments.
    JXLog(EJXLogLevel::Info, "link command %s", link.word.empty() ? "unknown command" : link.word.c_str());

    // ph_getprofile is accepted and needs no action here.
    if (link.word == "ph_getprofile")
        return ELinkOutcome_t::eHandled;
    if (link.word == "ph_activate")
        return ActivateAccount(command);
    if (link.word == "ph_publish")
        return Publish(arguments);
    if (link.word == "ph_upload")
        return Upload(arguments);
    if (link.word == "ph_open")
        return link.rest ? OpenDocumentLink(*link.rest) : ELinkOutcome_t::eRefused;
    if (link.word == "ph_install")
        return QueueSolutions(arguments);
    if (link.word == "ph_browse")
        return Browse(link.rest.value_or(std::string()));
    // Every word not listed above, the empty one included, ends in the update offer.
    return OfferUpdate();
}

} // namespace

bool IsSchemeLink(const std::string& text)
{
    // True for every kind except eNotOurs, so eIgnored counts as a scheme link.
    return ParseProgramLink(text).kind != EProgramLinkKind_t::eNotOurs;
}

ELinkOutcome_t HandleSchemeLink(const std::string& text)
{
    const SProgramLink link = ParseProgramLink(text);
    switch (link.kind) {
    case EProgramLinkKind_t::eLaunch:
        JXLog(EJXLogLevel::Info, "link %s", "phlaunch://");
        // LaunchPHUrl receives the whole original text, not the parsed one.
        return LaunchPHUrl(CJXString::FromUTF8String(text.c_str())) ? ELinkOutcome_t::eHandled
                                                                     : ELinkOutcome_t::eRefused;
    case EProgramLinkKind_t::eOpen:
        JXLog(EJXLogLevel::Info, "link %s", "phopen://");
        // For phopen links the parsed text is the document path.
        return OpenDocumentLink(link.text);
    case EProgramLinkKind_t::eCommand:
        return RunCommand(link);
    case EProgramLinkKind_t::eIgnored:
        JXLog(EJXLogLevel::Notice, "a link in another letter case or with broken escapes ignored");
        return ELinkOutcome_t::eIgnored;
    case EProgramLinkKind_t::eNotOurs:
        break;
    }
    // eNotOurs breaks out of the switch and is reported as eIgnored, as is any kind value the
    // switch does not list.
    return ELinkOutcome_t::eIgnored;
}

} // namespace Packhall
