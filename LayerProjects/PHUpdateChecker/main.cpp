// KVPHupd: the update checker agent. It keeps the catalogue files current,
// handles the links of the program's scheme and applies catalogue documents
// opened with it; it has no window of its own.
#include "LayerProjects/PHUpdateChecker/UpdateCheckerLaunch.h"

#include "Jovix/JXRunLoop.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/path.hpp>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (...) {
    }
    boost::filesystem::path::imbue(std::locale());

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
