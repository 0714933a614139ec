#pragma once
// Uninstall of one installed solution whose record the window application
// moved into Uninstall.

#include "LayerProjects/Installer/PHInstallerApp.h"

#include <boost/filesystem/path.hpp>

namespace Packhall {

// Removes the solution's folder <content folder>/<area>/<code> and the
// descriptor (the folder is renamed aside, then the descriptor goes, then the
// folder aside: see PHPlacement.h), then tells every running host the
// descriptor's items require, with a one-second pause after each. An area or
// solution folder that is a link (or not a folder) is left alone, with a log
// line, and the descriptor goes. Handled when a folder was looked for and
// the hosts were told; NoWork when the descriptor was missing, was refused
// (not a regular file of one name: left alone) or named no usable area or
// folder; Failed for a file-system error while removing.
EStep_t UninstallItem(const boost::filesystem::path& descriptor);
bool uninstallItemWithPhdxFile(const boost::filesystem::path& descriptor);

} // namespace Packhall
