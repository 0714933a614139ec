// The account change started from the page, on the main thread: e-mail and
// password checked with the server, the update checker's report back, and
// the sign-in through the account web site.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHAccountSync.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXTimer.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageCommands.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"
#include "Model/PHErrorManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"
#include "View/Common/PreferencesApplication.h"

#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using namespace Packhall;

namespace {

// What the last account change started from; main thread only.
CJXString prevHDI;
CJXString prevSHDI;
CJXString prevAccountLogin;
int tryCount = 0;

const CJXString kSyncSwitches(L"-Silent -SyncCallback");

// The report is looked at one second later on a timer, so the main loop goes
// on turning meanwhile; a second report within that second is looked at once.
void RunAfterOneSecond(std::function<void()> task)
{
    static std::function<void()> pending;
    static std::unique_ptr<IJXTimer> timer = IJXTimer::Create(
        [](IJXTimer*) {
            auto run = std::move(pending);
            pending = nullptr;
            if (run)
                run();
        },
        nullptr);
    pending = std::move(task);
    timer->Start(1000, false);
}

KVPHDelayedRun& Delay()
{
    static KVPHDelayedRun delay = RunAfterOneSecond;
    return delay;
}

// The profile of the new account has come when the ids have changed as the
// server's answer said, and the update checker has stored the login.
bool ProfileArrived(IPreferencesManager& preferences)
{
    const bool idsAsBefore = !prevSHDI.IsEmpty() && !prevHDI.IsEmpty() &&
                             preferences.GetSHelpDeskId() != prevSHDI && preferences.GetHelpDeskId() == prevHDI;
    return !idsAsBefore && preferences.GetLogin() == prevAccountLogin;
}

// Starts the update checker to bring the new account's profile; it reports
// back when it has. One that cannot be started never will: the account
// dialog is told so at once rather than left waiting.
void BringProfile()
{
    if (!RunApplication(PathManager::GetUpdateChecketModulePath(), kSyncSwitches))
        RunPageScript("on_preferences_sync_failed('" +
                      KVPHEscapeScriptString("The account was accepted, but the update checker could not be started.") +
                      "')");
}

void CheckProfile()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    preferences->TryLoadPreferences();
    if (!ProfileArrived(*preferences) && tryCount > 0) {
        --tryCount;
        BringProfile();
        return;
    }
    KVPHClientHandler::preferences_sync_callback();
}

// A number from 0 to 9,999,999, each equally likely, from the system's
// secure random source; none when that source fails.
std::optional<std::uint32_t> OneTimeNumber()
{
    constexpr std::uint32_t kRange = 10000000;
    // The largest multiple of the range that fits, so no remainder is favoured.
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    for (;;) {
        std::uint32_t random = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1)
            return std::nullopt;
        if (random < kLimit)
            return random % kRange;
    }
}

} // namespace

void KVPHSetAccountSyncDelay(KVPHDelayedRun delay)
{
    Delay() = delay ? std::move(delay) : RunAfterOneSecond;
}

void preferences_sync_ok(const std::string& login, const std::string& password)
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    const CJXString typedLogin = CJXString::FromUTF8String(login.c_str());
    prevHDI = preferences->GetHelpDeskId();
    prevSHDI = preferences->GetSHelpDeskId();
    prevAccountLogin = typedLogin;
    tryCount = 5;

    const PHClientTypes::Result_t result = IPreferencesApplication::GetInstance()->ChangeUserAccount(
        typedLogin, CJXString::FromUTF8String(password.c_str()));
    if (result.resultKind == PHClientTypes::ResultOk) {
        CleanErrorLog();
        BringProfile();
        return;
    }
    // The alert, then the account dialog, say why: an account the server
    // did not accept (the user's, or the installation's server account) is
    // not the network's fault, and only a failed exchange is blamed on it.
    CJXString why;
    if (IsRefusedAccount(result)) {
        const CJXString account = PHServerSettings::DescribeRefusedAccount();
        ShowAccountNotAcceptedMessage(account);
        why = AccountNotAcceptedTitle() + L" " + account;
    } else if (result.resultKind == PHClientTypes::ResultRejected) {
        ShowMistypedAuthorizationMessage(result);
        why = AccountNotAcceptedTitle() + L" Check the e-mail address and the password.";
    } else {
        ShowNetworkErrorMessage(result);
        why = CJXString(L"The account was not connected: the connection to the server failed.");
        const CJXString failure = TransferFailureText(result);
        if (!failure.IsEmpty())
            why += CJXString(L" ") + failure;
    }
    RunPageScript("on_preferences_sync_failed('" + KVPHEscapeScriptString(JXUtf8(why)) + "')");
}

void preferences_sync_callback()
{
    Delay()(CheckProfile);
}

void sync_to_account()
{
    const std::optional<std::uint32_t> number = OneTimeNumber();
    if (!number) {
        JXLog(EJXLogLevel::Error, "account link: the secure random source failed");
        return;
    }
    const std::string digits = std::to_string(*number);
    // A sign-in in progress is the user's own: the file lives in the user's
    // own state folder, private, replaced whole.
    const CJXSharedFolder state = CJXSharedFolder::Open(PathManager::ProvideUserStateDirectory());
    if (!state.IsOpen() || !JXFileUtilities::WriteFileWholeIn(state.Fd(), "P", digits, 0600))
        JXLog(EJXLogLevel::Warning, "account link: the one-time number could not be written");

    const CJXString site = PHServerSettings::Read().accountOrigin;
    if (site.IsEmpty()) {
        JXLog(EJXLogLevel::Warning, "account link: no account site in the server settings");
    } else {
        CJXString address = site;
        address += L"/ph/step1.php?p=";
        address += CJXString::FromUTF8String(digits.c_str());
        OpenURL(address);
    }
    TerminateApplication(PathManager::GetUpdateChecketModulePath());
    ExitApplication();
}
