// The balloon document and the start of the menu-bar agent.
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"
#include "Model/PathManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace Packhall {

using PHClientTypes::Result_t;

namespace {

void AddLocalizedText(IJX_XMLNode* parent, const CJXString& name, const CJXString& text)
{
    IJX_XMLNode* holder = parent->AddNode(name);
    IJX_XMLNode* value = holder->AddNode(DocumentXml::sLocalizedValueNodeName);
    value->SetAttribute(DocumentXml::sLocaleAttributeName, DocumentXml::sEnUsValue);
    value->SetAttribute(DocumentXml::sTypeAttributeName, DocumentXml::sTextValue);
    // Character data, not a fragment: the writer escapes it.
    value->SetCharacters(text, false);
}

// The name of a new notice: "custom_balloon.", the time it is written (in
// nanoseconds, 20 digits), the process and the process's count of notices,
// ".phdx"; no two notices share a name. The menu-bar agent reads the
// notices in name order, so oldest first.
std::string NewNoticeName()
{
    static std::atomic<unsigned> written{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[128];
    std::snprintf(name, sizeof name, "custom_balloon.%020lld.%ld.%u.phdx",
                  static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, static_cast<long>(::getpid()),
                  written++);
    return name;
}

// Makes room for one more notice: while kMaxWaitingNotices or more wait
// unread (no agent ran for a long while), the oldest go, with a log line.
void MakeRoomForANotice(const CJXSharedFolder& news)
{
    std::vector<std::string> names;
    if (!news.List(names))
        return;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return name.empty() || name[0] == '.'; }),
                names.end());
    if (names.size() < kMaxWaitingNotices)
        return;
    std::sort(names.begin(), names.end());
    const size_t surplus = names.size() - kMaxWaitingNotices + 1;
    size_t removed = 0;
    for (size_t i = 0; i < surplus; ++i)
        removed += news.Remove(names[i]) ? 1 : 0;
    JXLog(EJXLogLevel::Warning,
          "%zu notices wait for the menu-bar agent, which has not read them: the oldest %zu dropped unread",
          names.size(), removed);
}

// Writes the balloon document into the user's own notice folder (the
// menu-bar agents of other users do not read it, and no other user can put
// anything there) under a name of its own, so that no notice replaces
// another before the agent has read it: into a temporary file, then renamed
// into place, so the agent never reads half a notice.
bool WriteBalloon(const CJXString& title, const CJXString& message, const CJXString& url)
{
    std::unique_ptr<IJX_XMLDocument> document(IJX_XMLDocument::CreateWithRootNodeName(DocumentXml::sRootNodeName));
    if (!document)
        return false;
    IJX_XMLNode* messageNode =
        document->GetRootNode()->AddNode(DocumentXml::sNewsNodeName)->AddNode(DocumentXml::sMessageNodeName);
    messageNode->SetAttribute(DocumentXml::sMessageUrlAttributeName, url);
    AddLocalizedText(messageNode, DocumentXml::sTitleNodeName, title);
    AddLocalizedText(messageNode, DocumentXml::sDescriptionNodeName, message);

    const boost::filesystem::path folder = PathManager::ProvideUserNoticesDirectory();
    const CJXSharedFolder news = folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
    if (!news.IsOpen())
        JXLog(EJXLogLevel::Warning, "the notice \"%s\" cannot be written: the user's notice folder cannot be had",
              title.GetUTF8Buffer());
    CJXMemoryFileReadWriteAccessor memory;
    if (!news.IsOpen() || !document->WriteTo(memory) || !memory.GetBuffer())
        return false;
    const std::string bytes(memory.GetBuffer(), static_cast<size_t>(memory.GetLength()));
    MakeRoomForANotice(news);
    return JXFileUtilities::WriteFileWholeIn(news.Fd(), NewNoticeName(), bytes, 0600);
}

void Show(const CJXString& title, const CJXString& message, const CJXString& url)
{
    WriteBalloon(title, message, url);
    RunApplication(PathManager::GetBalloonModulePath(), CJXString());
}

// A notice about a server result: the server's wording for a marked refusal,
// otherwise the fixed texts with the server's response below; a click opens
// the server's action, or the proxy settings when there is none.
void ShowResultBalloon(const Result_t& result, const wchar_t* title, const wchar_t* message)
{
    CJXString text(message);
    if (!result.reason.IsEmpty()) {
        if (IsMarkedRefusal(result)) {
            ShowCustomBalloon(result, CJXString(title), text);
            return;
        }
        text = WithServerResponse(text, result);
    } else {
        text = WithTransferFailure(text, result);
    }
    CJXString url = getActionUrl(result.actionHeader.IsEmpty() ? CJXString(L"prefs") : result.actionHeader);
    Show(CJXString(title), text, url);
}

} // namespace

void ShowCustomBalloon(const Result_t& result, const CJXString& title, const CJXString& text)
{
    // The title is one line: a notice shows a line break after it as an
    // empty second line.
    const CJXString shownTitle = result.reason.IsEmpty() ? title : ReasonWithoutMark(result);
    Show(shownTitle, result.errorBody.IsEmpty() ? text : result.errorBody, getActionUrl(result.actionHeader));
}

void ShowDriveSpaceErrorBallon(const Result_t& result, CJXString verb)
{
    CJXString text(L"There is insufficient free space on the drive ");
    text += result.hostHeader;
    text += L" for ";
    text += verb;
    text += L" these files. You will need at least ";
    text += bytesToSize(result.byteCount > 0 ? result.byteCount : result.httpStatus);
    text += L" of free space to complete this installation. Please free up more space and try again.";
    ShowCustomBalloon(result, CJXString(L"Disk space error."), text);
}

void ShowOfflineModeBalloon()
{
    Show(CJXString(L"Kestrova Packhall"), CJXString(L"Kestrova is currently in offline mode and can't download products."),
         CJXString());
}

void ShowBadAuthorizationBalloon(const Result_t& result)
{
    ShowResultBalloon(result, L"Authorization failed.", L"Please verify your account information.");
}

void ShowMistypedAuthorizationBalloon(const Result_t& result)
{
    ShowResultBalloon(result, L"Incorrect email or password.", L"Please verify your account information and try again.");
}

void ShowNetworkForbiddenErrorBalloon(const Result_t& result)
{
    ShowResultBalloon(result, L"Internet connection blocked.",
                      L"Contact your system administrator to check your network security policy.");
}

void ShowAccountNotAcceptedBalloon(const CJXString& why)
{
    Show(AccountNotAcceptedTitle(), why, CJXString());
}

void ShowNoAccountBalloon(const CJXString& why)
{
    Show(CJXString(L"Downloads cancelled."), why, CJXString(L"kestrovaph:ph_browse;KVPH_ACCOUNT"));
}

void ShowNetworkErrorBalloon(const Result_t& result)
{
    // No reply for a known cause: the headline names it, as the alert's does.
    if (const std::optional<SNoReplyTexts> texts = NoReplyTexts(result)) {
        Show(texts->title + L".", texts->message, getActionUrl(CJXString(L"prefs")));
        return;
    }
    ShowResultBalloon(result, L"Internet connection failed.",
                      L"Possible reasons are incorrect network settings, firewall or proxy rules.");
}

} // namespace Packhall
