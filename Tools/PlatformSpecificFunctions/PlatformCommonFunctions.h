#pragma once

// Platform-independent helpers shared by the programs.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>

namespace Packhall {

// ResultOk when the volume that holds the target's parent folder has at least
// `bytes` available to the user; otherwise ResultDiskFull with the byte count
// in httpStatus (at most INT_MAX) and the volume name in hostHeader. When the
// space cannot be determined the write is left to fail on its own: ResultOk.
PHClientTypes::Result_t checkFSSize(std::int64_t bytes, boost::filesystem::path target);

// The size as a whole number, rounded up, and a unit: "bytes", "KB", "MB" or
// "GB" (1024 each); never beyond "GB".
CJXString bytesToSize(std::int64_t bytes);

// Empties the acting user's download queue: tells a running window
// application ("KVPH_CANCELALLDOWNLOADS") and waits one second, then removes
// every descriptor (".phdx") of the user from Selected and every tilded
// descriptor ("~*.phdx") of the user from Downloaded. Other users' items,
// package files and other files stay; an entry that cannot be removed stays.
// Answers how many items of the user's it removed (a queued descriptor and
// the download in progress of one name count once).
std::size_t CancelAllDownloads();

} // namespace Packhall
