#pragma once
// Product packages: a zip archive holding one executable file "<code>.app"
// at its top level, the installer of that product. The product "KVPH" is
// this system itself: its package updates every program of it.

#include "LayerProjects/Installer/PHInstallerApp.h"

#include <boost/filesystem/path.hpp>

namespace Packhall {

// Runs the installer a product package holds, only when the package is the
// one this user's downloader fetched (its SHA-256 matches the recorded one);
// it is then unpacked into a private folder of the user and run from there.
// Otherwise the package is refused with a log line and a notice, and the
// item's queue files go. EndRun after the product's own installer started.
EStep_t installProduct(const CJXString& code, const boost::filesystem::path& archive);

} // namespace Packhall
