/*
 * Gives the proxy choice stored in the preferences to the server client and, when an error manager
 * is given, to its report uploads too, so that both reach the servers the same way.
 */
#include "Model/ServerClient/PHProxyPreferences.h"

#include "Model/PHErrorManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/IPHPackhallClient.h"

namespace Packhall {

void ApplyProxyPreferences(IPreferencesManager& preferences, IPHPackhallClient& client, IPHErrorManager* errors)
{
    if (preferences.IsAutomaticProxyDetectionEnabled()) {
        client.SetAutomaticProxyDetection();
        if (errors)
            errors->SetAutomaticProxyDetection();
        // Returning here keeps the stored manual values from being applied after automatic
        // detection was chosen.
        return;
    }
    const CJXString type = preferences.GetProxyType();
    const CJXString host = preferences.GetProxyHost();
    const unsigned port = preferences.GetProxyPort();
    const bool authorization = preferences.IsProxyUsingAuthorization();
    const CJXString user = preferences.GetProxyUsername();
    const CJXString password = preferences.GetProxyPassword();
    client.SetProxySettings(type, host, port, authorization, user, password);
    if (errors)
        errors->SetProxySettings(type, host, port, authorization, user, password);
}

} // namespace Packhall
