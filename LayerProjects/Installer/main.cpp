// The installer agent KVPHinst: started without arguments it works through
// the install and uninstall queues and ends; started with an event word and
// an item code it records what another program did.
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "Model/PreferencesManager/IPreferencesManager.h"

#include <boost/filesystem/path.hpp>

#include <clocale>
#include <locale>

int main(int argc, char** argv)
{
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (...) {
    }
    boost::filesystem::path::imbue(std::locale());

    Packhall::IPreferencesManager::GetInstance()->TryLoadPreferences();
    Packhall::CPHInstallerApp* app = Packhall::CPHInstallerApp::GetInstance();
    app->SetArguments(argc, argv);
    return app->Run();
}
