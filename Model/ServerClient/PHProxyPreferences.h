#pragma once

namespace Packhall {

class IPreferencesManager;
class IPHPackhallClient;
class IPHErrorManager;

// Gives the proxy choice stored in the preferences to the server client and,
// when given, to the error manager's report uploads: automatic detection when
// the preferences ask for it, otherwise the stored manual proxy.
void ApplyProxyPreferences(IPreferencesManager& preferences, IPHPackhallClient& client, IPHErrorManager* errors);

} // namespace Packhall
