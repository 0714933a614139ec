// KVPHbln, the menu-bar agent. Takes no arguments.

#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallBalloon/BaloonerApplication.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

int main()
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHbln");

    // GTK only for the status item's menu; without a display the agent runs
    // on, showing notices alone. No argument is handed to GTK.
    gtk_init_check(nullptr, nullptr);

    CJXRunLoop* loop = CJXRunLoop::GetMain();
    Packhall::SetExitApplicationHandler([loop] { loop->Quit(); });
    // A terminate request ends the agent alone, like "Remove Notification".
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, [](gpointer) -> gboolean {
            Packhall::ExitApplication();
            return G_SOURCE_CONTINUE;
        }, nullptr);

    if (!Packhall::IBaloonerApplication::GetInstance()->Run())
        return 0;
    loop->Run();
    return 0;
}
