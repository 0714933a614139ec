#pragma once
// Modal alerts: refused accounts, failed connections, offline mode, missing
// items, and the server's answer to a failed request, whose OK button carries
// out the server's action.
//
// Each call shows one alert on the calling thread, keeps that thread's run
// loop turning while it is open (timers go on firing) and returns after it
// has been answered. Texts are shown as plain text, never as markup.
//
// Where the alert goes: with PACKHALL_ALERT_RECORD set, to the recording
// presenter (for tests, below); otherwise on the main thread of a program
// with a display, to a GTK message dialog; otherwise to the system log,
// answered with its default (first) button.
//
// The recording presenter appends one line per alert to the file that
// PACKHALL_ALERT_RECORD names:
//   title=<title> TAB message=<message> TAB buttons=<b1>|<b2> TAB answer=<button> LF
// with backslash, line feed, tab and "|" written as \\, \n, \t and \|. It
// answers with the button named by PACKHALL_ALERT_ANSWER (the default button
// when unset or unknown). With PACKHALL_ALERT_WAIT=1 it instead keeps the run
// loop turning until the file "<record file>.answer" exists, answers with the
// button named in it and removes it.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <cstddef>
#include <vector>

namespace Packhall {

struct SAlert {
    CJXString title;
    CJXString message;
    std::vector<CJXString> buttons; // the first one is the default
};

class IPHAlertPresenter {
public:
    virtual ~IPHAlertPresenter() = default;
    // Shows the alert modally; answers the index of the button pressed.
    virtual std::size_t Present(const SAlert& alert) = 0;
    // The presenter chosen for this process (see above), asked every time.
    static IPHAlertPresenter& GetInstance();
};

void ShowNotFoundMessage();
void ShowOfflineModeMessage();
void ShowConnectToAccountMessage_CheckForUpd();
void ShowConnectToAccountMessage_download();
void ShowMistypedAuthorizationMessage(const PHClientTypes::Result_t& result);
void ShowBadAuthorizationMessage(const PHClientTypes::Result_t& result);
void ShowNetworkForbiddenErrorMessage(const PHClientTypes::Result_t& result);
void ShowNetworkErrorMessage(const PHClientTypes::Result_t& result);
void ShowCustomMessage(const PHClientTypes::Result_t& result, const CJXString& title, const CJXString& text);
// "The account was not accepted." with why (which account file, and what to
// check), one "OK".
void ShowAccountNotAcceptedMessage(const CJXString& why);
// "Kestrova Packhall is not set up" with the reason (which settings file to
// write, where, and what it needs), one "OK".
void ShowNotSetUpMessage(const CJXString& reason);

} // namespace Packhall
