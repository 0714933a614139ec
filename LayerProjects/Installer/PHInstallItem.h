#pragma once
// Install of one item whose queue descriptor a round picked: from Downloaded
// (a first attempt) or as a tilded marker from Installed (a resumed one).
//
// Packages lie in Downloaded under the item's code: "zip" or "ZIP" (a
// solution, or a product when the descriptor's item type is "product"),
// "msi" or "exe" (Windows installer packages, which cannot run here).

#include "LayerProjects/Installer/PHInstallerApp.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Packhall {

// The descriptor is read once, as the user's own regular file of one name
// (never through a link, never waiting on a FIFO); the marker, the item's
// type and the installed record are written from those bytes. A package is
// opened once the same way and inspected and unpacked through that
// descriptor. A missing area folder is made; one that cannot be used (a
// link, never followed, a FIFO or a file at its name, or a folder closed to
// this user) fails the install before anything is placed: the user is told
// once what stands there and whose it is, and the item leaves the queue.
// Whatever stands at the solution's own name (a link, a FIFO, a file, a
// folder) is moved aside, never followed, unless this user may not move it
// (another user's entry in a sticky folder): then the user is told the same
// way.
//
// Handled when the item went to an installer or its content document was
// found and processed, or the descriptor, a regular file that cannot be
// read as one, was set aside, or something else than the user's own
// package stood at the package's name (set aside, the user told, the item
// dropped); NoWork when the disk-space check or the package checks refused
// it, no package led anywhere, or something else than a regular file stood
// at the descriptor's name; Failed for a file-system error that leaves the
// operation; EndRun after the product's own new installer was started.
EStep_t InstallItem(const boost::filesystem::path& descriptor, bool resumed);
bool installItemWithPhdxFile(const boost::filesystem::path& descriptor, bool resumed);

// True when the descriptor's first DownloadItem has the type "product" in
// any letter case (the descriptor read as a file of a shared folder).
bool isProduct(const boost::filesystem::path& descriptor);

// Copies a folder tree into a new destination folder. Links are followed
// only to places inside the source tree: a link to a file there is copied as
// a link, a link to a folder there as a copy of that folder unless that
// would loop; links that lead out of the tree are left out. Messages go to
// standard error. False when the source is not a folder, the destination
// exists or cannot be made, or any entry could not be copied (what was
// copied stays for the caller to remove); `reason` then says why. It goes
// by paths: for folders only the user can write (a placement across file
// systems unpacks the package again into the staged folder instead).
bool copyDir(const boost::filesystem::path& source, const boost::filesystem::path& destination);
bool copyDir(const boost::filesystem::path& source, const boost::filesystem::path& destination, std::string* reason);

} // namespace Packhall
