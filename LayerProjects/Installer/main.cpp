// The installer agent KVPHinst: started without arguments it works through
// the install and uninstall queues and ends; started with an event word and
// an item code it records what another program did.
#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"
#include "LayerProjects/Installer/PHInstallerApp.h"
#include "Model/PreferencesManager/IPreferencesManager.h"

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHinst");
    Packhall::IPreferencesManager::GetInstance()->TryLoadPreferences();
    Packhall::CPHInstallerApp* app = Packhall::CPHInstallerApp::GetInstance();
    app->SetArguments(argc, argv);
    return app->Run();
}
