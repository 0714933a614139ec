#include "LayerProjects/Installer/PHProductPackage.h"

#include "LayerProjects/Installer/PHInstallerSupport.h"
#include "LayerProjects/Installer/PHPackageArchive.h"
#include "Model/PHPackageRecord.h"
#include "Model/PathManager.h"
#include "Tools/PHClientTypes.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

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
    if (!RemoveDownloads(code) || !Finished(code))
        return EStep_t::Failed;
    return EStep_t::NoWork;
}

// The user's private folder for unpacked product installers (mode 0700), in
// which nobody else can change what runs.
fs::path PrivateInstallersFolder()
{
    return PathManager::ProvideUserDataSubDirectory("Installers");
}

// Removes the folders of earlier installers of the code ("<code>.XXXXXX").
void RemoveEarlierInstallers(const fs::path& folder, const std::string& name)
{
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (EntryName(it->path()) == name) {
            boost::system::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
}

// Copies the package into a new private file.
bool CopyPackage(const fs::path& archive, const fs::path& copy)
{
    const CJXDescriptor in =
        CJXSharedFolder::Open(archive.parent_path()).OpenFile(archive.filename().string(), PackageRules());
    if (!in) {
        InstallerLog(archive.string() + " is left alone: " + JXRefusalText(errno));
        return false;
    }
    CJXDescriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return out && JXCopyDescriptor(in.Get(), out.Get()) && out.Close();
}

} // namespace

EStep_t installProduct(const CJXString& code, const fs::path& archive)
{
    const std::string name = code.GetUTF8Buffer();
    const std::string recorded = FindPackageRecord(code);
    if (recorded.empty())
        return RefusePackage(code, archive, "no record of a download by this user");

    const fs::path installers = PrivateInstallersFolder();
    if (installers.empty())
        return RefusePackage(code, archive, "no private folder to run it from");
    RemoveEarlierInstallers(installers, name);
    std::string made = (installers / (name + ".XXXXXX")).string();
    if (!::mkdtemp(made.data()))
        return RefusePackage(code, archive, "no private folder to run it from");
    const fs::path folder(made);

    // The package is checked and unpacked as a private copy, so what runs is
    // what was checked. The copy is read from the package opened once as
    // the user's own file (never through a link, never waiting on a FIFO).
    const fs::path copy = folder / (name + ".zip");
    boost::system::error_code ec;
    if (!CopyPackage(archive, copy) || Sha256OfFile(copy) != recorded) {
        fs::remove_all(folder, ec);
        return RefusePackage(code, archive, "its SHA-256 differs from the recorded download");
    }
    const SArchiveCheck_t check = InspectArchive(copy);
    const fs::path installer = folder / (name + ".app");
    if (check.verdict != SArchiveCheck_t::Usable || UnpackArchive(copy, folder).outcome != SUnpackResult_t::Unpacked
        || !fs::is_regular_file(fs::symlink_status(installer, ec)) || ::chmod(installer.c_str(), 0700) != 0) {
        fs::remove_all(folder, ec);
        return RefusePackage(code, archive, "it holds no usable installer " + name + ".app " + check.reason);
    }
    fs::remove(copy, ec);

    if (name == "KVPH") {
        // The system's own update replaces every program of it: the others
        // that might be using the files stop first (the menu-bar agent stays).
        TerminateApplication(PathManager::GetUserInterfaceModulePath());
        TerminateApplication(PathManager::GetUpdateChecketModulePath());
        TerminateApplication(PathManager::GetDownloaderModulePath());
        RunApplication(installer, CJXString());
        // The update's descriptor and package go, so the next run does not
        // start it again; what runs stays in the private folder.
        RemoveDownloads(code);
        return EStep_t::EndRun;
    }
    RunApplicationSync(installer, CJXString());
    fs::remove_all(folder, ec);
    InstallerSleep(1);
    if (!RemoveDownloads(code))
        return EStep_t::Failed;
    return EStep_t::Handled;
}

} // namespace Packhall
