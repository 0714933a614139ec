// The alerts and what their buttons do.
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"

#include "Model/PathManager.h"

namespace Packhall {

using PHClientTypes::Result_t;

namespace {

// Shows a one-button alert.
void ShowFixed(const wchar_t* title, const wchar_t* message)
{
    IPHAlertPresenter::GetInstance().Present(SAlert{CJXString(title), CJXString(message), {CJXString(L"OK")}});
}

void StartWindowApplication(const wchar_t* command)
{
    RunApplication(PathManager::GetUserInterfaceModulePath(), CJXString(command));
}

// An alert about a server result: the server's wording for a marked refusal,
// otherwise the fixed texts with the server's response below; "OK" carries out
// the server's action, or opens the window application with the fallback
// command when there is none.
void ShowResultAlert(const Result_t& result, const wchar_t* title, const wchar_t* message,
                     const wchar_t* fallbackCommand)
{
    CJXString text(message);
    if (!result.reason.IsEmpty()) {
        if (IsMarkedRefusal(result)) {
            ShowCustomMessage(result, CJXString(title), text);
            return;
        }
        text = WithServerResponse(text, result);
    } else {
        text = WithTransferFailure(text, result);
    }
    std::size_t pressed = IPHAlertPresenter::GetInstance().Present(SAlert{CJXString(title), text, {CJXString(L"OK"), CJXString(L"Cancel")}});
    if (pressed == 0 && !performAction(result.actionHeader))
        StartWindowApplication(fallbackCommand);
}

} // namespace

void ShowNotFoundMessage()
{
    ShowFixed(L"Solution not found.", L"This solution is not available at the moment. Please try again later.");
}

void ShowOfflineModeMessage()
{
    ShowFixed(L"Offline mode", L"Kestrova Packhall is currently in offline mode and can't download products.");
}

void ShowConnectToAccountMessage_CheckForUpd()
{
    ShowFixed(L"Connect to Account", L"Please connect with your Kestrova account to Check for Updates.");
}

void ShowConnectToAccountMessage_download()
{
    ShowFixed(L"Connect to Account", L"Please connect with your Kestrova account to download products and solutions.");
    StartWindowApplication(L"KVPH_ACCOUNT");
}

void ShowMistypedAuthorizationMessage(const Result_t&)
{
    ShowFixed(L"Incorrect email or password", L"Please verify your account information and try again.");
}

void ShowBadAuthorizationMessage(const Result_t& result)
{
    ShowResultAlert(result, L"Authorization failed", L"Please verify your account information.", L"KVPH_ACCOUNT");
}

void ShowNetworkForbiddenErrorMessage(const Result_t& result)
{
    ShowResultAlert(result, L"Internet connection blocked",
                    L"Contact your system administrator to check your network security policy.", L"KVPH_PROXY");
}

void ShowNetworkErrorMessage(const Result_t& result)
{
    // No reply for a known cause: the headline names it. A server that did
    // not answer, or too slowly, may be kept away by the network settings (a
    // proxy): "OK" opens them, "Cancel" closes. An untrusted certificate or a
    // folder of the user's has nothing to do with them: "OK" alone.
    if (const std::optional<SNoReplyTexts> texts = NoReplyTexts(result)) {
        const bool network = result.transferFailure == EJXTransferFailure::eUnreachable ||
                             result.transferFailure == EJXTransferFailure::eTooSlow;
        if (!network) {
            IPHAlertPresenter::GetInstance().Present(SAlert{texts->title, texts->message, {CJXString(L"OK")}});
            return;
        }
        const std::size_t pressed = IPHAlertPresenter::GetInstance().Present(
            SAlert{texts->title, texts->message, {CJXString(L"OK"), CJXString(L"Cancel")}});
        if (pressed == 0 && !performAction(result.actionHeader))
            StartWindowApplication(L"KVPH_PROXY");
        return;
    }
    ShowResultAlert(result, L"Internet connection failed",
                    L"Possible reasons are incorrect network settings, firewall or proxy rules.", L"KVPH_PROXY");
}

void ShowCustomMessage(const Result_t& result, const CJXString& title, const CJXString& text)
{
    SAlert alert;
    alert.title = result.reason.IsEmpty() ? title : ReasonWithoutMark(result);
    alert.message = result.errorBody.IsEmpty() ? text : result.errorBody;
    alert.buttons.push_back(CJXString(L"OK"));
    if (!result.actionHeader.IsEmpty())
        alert.buttons.push_back(CJXString(L"Cancel"));
    if (IPHAlertPresenter::GetInstance().Present(alert) == 0)
        performAction(result.actionHeader);
}

void ShowAccountNotAcceptedMessage(const CJXString& why)
{
    IPHAlertPresenter::GetInstance().Present(SAlert{AccountNotAcceptedTitle(), why, {CJXString(L"OK")}});
}

void ShowNotSetUpMessage(const CJXString& reason)
{
    IPHAlertPresenter::GetInstance().Present(
        SAlert{CJXString(L"Kestrova Packhall is not set up"), reason, {CJXString(L"OK")}});
}

} // namespace Packhall
