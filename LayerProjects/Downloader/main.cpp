// The downloader agent: takes no arguments, works through the download queue
// and ends when it is done.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"

int main()
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHdwnld");
    Packhall::CPHDownloaderApp::GetInstance()->Run();
    return 0;
}
