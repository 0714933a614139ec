// KVPHAutostart: the login item. It starts the update checker beside it when
// the user logs in, unless one already runs, and ends.
#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/path.hpp>

int main()
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHAutostart");

    const boost::filesystem::path checker = Packhall::PathManager::GetUpdateChecketModulePath();
    if (Packhall::IsApplicationAlreadyRunning(checker))
        return 0;
    if (!Packhall::RunApplication(checker, CJXString())) {
        JXLog(EJXLogLevel::Error, "failed to start the update checker %s", checker.c_str());
        return 1;
    }
    return 0;
}
