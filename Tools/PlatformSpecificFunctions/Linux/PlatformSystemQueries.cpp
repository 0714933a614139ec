// System facts of the Linux platform layer: kernel version, preferred
// language and the standard-time offset.

#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "Jovix/JXString.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/utsname.h>

namespace Packhall {

CJXString GetOsVersionString()
{
    struct utsname names;
    int major = 0, minor = 0, patch = 0;
    if (::uname(&names) == 0)
        std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
    return CJXString::FromFormat(L"%d.%d.%d", major, minor, patch);
}

CJXString GetApplicationName()
{
    static const CJXString name = CJXString::FromUTF8String(program_invocation_short_name);
    return name;
}

float GetTimeZoneBasicOffset()
{
    ::tzset();
    // `timezone` holds the seconds west of UTC of the zone's standard time.
    return static_cast<float>(-static_cast<double>(::timezone) / 3600.0);
}

CJXString GetCurrentSystemLocaldeIsoId()
{
    // LANGUAGE is a colon-separated list of preferences; the others name one
    // locale. The first one that is set decides.
    std::string locale;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = EnvironmentValue(name);
        if (!locale.empty())
            break;
    }
    locale = locale.substr(0, locale.find(':'));
    // "de_DE.UTF-8@euro" -> "de"
    std::string language = locale.substr(0, locale.find_first_of("_.@"));
    if (language == "C" || language == "POSIX")
        return CJXString();
    for (char c : language) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return CJXString();
    }
    return CJXString::FromUTF8String(language.c_str());
}

} // namespace Packhall
