// KVPHAutostart: the login item. It starts the update checker beside it when
// the user logs in, unless one already runs, and ends.
#include "Jovix/JXLocale.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/path.hpp>

#include <syslog.h>

int main()
{
    JXUseUtf8Locale();

    const boost::filesystem::path checker = Packhall::PathManager::GetUpdateChecketModulePath();
    if (Packhall::IsApplicationAlreadyRunning(checker))
        return 0;
    if (!Packhall::RunApplication(checker, CJXString())) {
        ::syslog(LOG_ERR, "KVPHAutostart: failed to start the update checker %s", checker.c_str());
        return 1;
    }
    return 0;
}
