/*
 * Builds the browser's user agent from the kernel's machine name and version, the help-desk id and
 * the page prefix.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientApp.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <sys/utsname.h>

CJXString GetUserAgent()
{
    // Zero-initialised, so a failed uname leaves the machine name empty.
    utsname system{};
    ::uname(&system);
    std::string prefix = getPrefixURL();
    // Only one trailing slash is dropped: a prefix ending in "a/" gives "a", and one ending in
    // "a//" gives "a/".
    if (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    CJXString helpDeskId;
    if (auto* preferences = Packhall::IPreferencesManager::GetInstance())
        helpDeskId = preferences->GetHelpDeskId();
    return CJXString(L"Kestrova Packhall/2.0; (Linux; ") + CJXString::FromUTF8String(system.machine)
        + CJXString(L" Linux ") + Packhall::GetOsVersionString() + CJXString(L"; HDI-") + helpDeskId
        + CJXString(L"; ") + CJXString::FromUTF8String(prefix.c_str()) + CJXString(L")");
}
