// The downloader agent: takes no arguments, works through the download queue
// and ends when it is done.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include <boost/filesystem/path.hpp>

#include <clocale>
#include <locale>

int main()
{
    // A UTF-8 locale for file names, whatever the session's locale.
    if (!std::setlocale(LC_ALL, "C.UTF-8"))
        std::setlocale(LC_ALL, "");
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (const std::exception&) {
    }
    boost::filesystem::path::imbue(std::locale());

    Packhall::CPHDownloaderApp::GetInstance()->Run();
    return 0;
}
