#pragma once
// Uninstall of one installed solution whose record the window application
// moved into Uninstall.

#include "LayerProjects/Installer/PHInstallerApp.h"

#include <boost/filesystem/path.hpp>

namespace Packhall {

// Removes the descriptor, then the solution's folder <content folder>/<area>/
// <code>, then tells every running host the descriptor's items require, with
// a one-second pause after each. Handled when a folder was looked for and the
// hosts were told; NoWork when the descriptor was missing or named no usable
// area; Failed for a file-system error while removing.
EStep_t UninstallItem(const boost::filesystem::path& descriptor);
bool uninstallItemWithPhdxFile(const boost::filesystem::path& descriptor);

} // namespace Packhall
