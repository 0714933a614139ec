// KVPHupd: the update checker agent. It keeps the catalogue files current,
// handles the links of the program's scheme and applies catalogue documents
// opened with it; it has no window of its own.
#include "LayerProjects/PHUpdateChecker/UpdateCheckerLaunch.h"

#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHupd");

    CJXRunLoop* loop = CJXRunLoop::GetMain();
    bool exitRequested = false;
    Packhall::SetExitApplicationHandler([&exitRequested, loop] {
        exitRequested = true;
        loop->Quit();
    });

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (Packhall::StartUpdateChecker(arguments, exitRequested) == Packhall::ELaunchResult_t::eStay && !exitRequested)
        loop->Run();
    Packhall::SetExitApplicationHandler(nullptr);
    return 0;
}
