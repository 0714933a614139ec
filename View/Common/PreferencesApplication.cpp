/*
 * Hashes a password the way the server checks it and tests a new account with it. Preferences
 * change only when the server answers ResultOk. The single application object is built on first
 * use.
 */
#include "View/Common/PreferencesApplication.h"

#include "Model/PHErrorManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/ServerClient/PHProxyPreferences.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/md5.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Packhall {

using PHClientTypes::Result_t;

std::string AccountPasswordHash(const CJXString& password)
{
    const char* bytes = password.GetUTF8Buffer();
    // The inner md5 yields 32 lower-case hex digits, and the outer md5 digests that text, not the
    // raw 16 bytes. A null UTF-8 buffer is hashed as the empty text.
    return md5(md5(bytes ? bytes : ""));
}

bool CPreferencesApplication::Run()
{
    return !IsAnotherCopyOfApplicationAlreadyRunning();
}

Result_t CPreferencesApplication::ChangeUserAccount(const CJXString& login, const CJXString& password)
{
    // An empty login or password is rejected before any preference is read or the server is
    // contacted.
    if (login.IsEmpty() || password.IsEmpty())
        return Result_t(PHClientTypes::ResultRejected);
    const CJXString hash = CJXString::FromUTF8String(AccountPasswordHash(password).c_str());

    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (!preferences)
        return Result_t(PHClientTypes::ResultUnavailable);
    // Preferences are reloaded first, so the offline test and the ids sent below are the stored
    // ones.
    preferences->TryLoadPreferences();
    // Offline: no server traffic, so the account cannot change.
    if (preferences->GetCheckupTimeInterval() == IPreferencesManager::timeOfflineInterval)
        return Result_t(PHClientTypes::ResultRefused);

    IPHPackhallClient* client = IPHPackhallClient::GetInstance();
    if (!client)
        return Result_t(PHClientTypes::ResultUnavailable);
    client->ResetAuthorizationState();
    client->SetLoginAndPassword(login, hash, CJXString(), preferences->GetHelpDeskId());
    client->SetUnitIdAndValue(preferences->GetUnitId(), preferences->GetUnitValue());

    IPHErrorManager* errors = IPHErrorManager::GetInstance();
    errors->SetIds(GetApplicationName(), preferences->GetHelpDeskId(), preferences->GetUnitId());
    // The proxy settings are applied before the check, so its request goes through the user's
    // proxy.
    ApplyProxyPreferences(*preferences, *client, errors);

    CJXString secureHelpDeskId;
    Result_t result = client->CheckLoginAndPassword(secureHelpDeskId);
    if (result.resultKind == PHClientTypes::ResultOk) {
        preferences->SetSHelpDeskId(secureHelpDeskId);
        // On success, the stored login and password are blanked; the secure help-desk id is kept
        // instead.
        preferences->SetLoginAndPassword(CJXString(), CJXString());
        // Both checkup times become not_a_date_time, which drops the times of the last catalogue
        // and profile checkups.
        preferences->SetProductsCheckupServerTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
        preferences->SetProfileCheckupServerTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
        preferences->SavePreferences();
    }
    return result;
}

IPreferencesApplication* IPreferencesApplication::GetInstance()
{
    static CPreferencesApplication application;
    return &application;
}

} // namespace Packhall
