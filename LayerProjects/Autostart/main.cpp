// KVPHAutostart: the login item. It starts the update checker beside it when
// the user logs in, unless one already runs, and ends.
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/path.hpp>

#include <clocale>
#include <locale>
#include <syslog.h>

int main()
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (...) {
    }
    boost::filesystem::path::imbue(std::locale());

    const boost::filesystem::path checker = Packhall::PathManager::GetUpdateChecketModulePath();
    if (Packhall::IsApplicationAlreadyRunning(checker))
        return 0;
    if (!Packhall::RunApplication(checker, CJXString())) {
        ::syslog(LOG_ERR, "KVPHAutostart: failed to start the update checker %s", checker.c_str());
        return 1;
    }
    return 0;
}
