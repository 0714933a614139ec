#include "LayerProjects/Installer/PHProductPackage.h"

#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "Tools/PHClientTypes.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// Drops a product package that may not run, with a log line and a notice.
EStep_t RefusePackage(const CJXString& code, const fs::path& archive, const std::string& reason)
{
    InstallerLog("product package " + archive.string() + " refused: " + reason);
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Installation refused."),
                      CJXString(L"The installer of ") + code
                          + CJXString(L" was not run: its package is not the one Kestrova Packhall downloaded for you."));
    if (!Finished(code) || !RemoveDownloads(code))
        return EStep_t::Failed;
    return EStep_t::NoWork;
}

} // namespace

EStep_t installProduct(const CJXString& code, const fs::path& archive)
{
    return RefusePackage(code, archive, "no package record to check it against");
}

} // namespace Packhall
