#pragma once
// The product folders the installer works in, created when missing. Each
// answers false when the folder cannot be had (the all-users folder is
// missing or the file system refused).

#include <boost/filesystem/path.hpp>

namespace Packhall {

enum class EInstallerFolder_t { Downloaded, Installed, Uninstall, Selected, Preselected, Available, Temp };

bool GetInstallerFolder(EInstallerFolder_t which, boost::filesystem::path& folder);

// The suite's content folder, where solutions are placed; empty when the
// preferences name none.
boost::filesystem::path GetContentFolder();

} // namespace Packhall
