#pragma once
// The product folders the installer works in, created when missing. Each
// answers false when the folder cannot be had (the all-users folder is
// missing or the file system refused).
//
// Every member of the product's group may write into these folders and into
// the content folder, so the installer goes into them only through folder
// descriptors (Jovix/JXSharedFolder.h): each folder is opened without
// following a link at its name, and every entry is opened, made, renamed
// and removed relative to it.

#include "Jovix/JXSharedFolder.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Packhall {

enum class EInstallerFolder_t { Downloaded, Installed, Uninstall, Selected, Preselected, Available, Temp };

bool GetInstallerFolder(EInstallerFolder_t which, boost::filesystem::path& folder);
// The folder opened as the one way into it; not open when it cannot be had
// or a link stands at its name.
CJXSharedFolder OpenInstallerFolder(EInstallerFolder_t which);

// The suite's content folder, where solutions are placed; empty when the
// preferences name none.
boost::filesystem::path GetContentFolder();
CJXSharedFolder OpenContentFolder();
// An area folder of the open content folder, the content folder itself for
// the empty area; not open when it is missing or not a folder (a link in
// its place is never followed).
CJXSharedFolder OpenAreaFolder(const CJXSharedFolder& content, const std::string& area);

} // namespace Packhall
