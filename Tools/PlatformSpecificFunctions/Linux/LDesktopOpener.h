#pragma once

#include <boost/filesystem/path.hpp>

namespace Packhall::Linux {

// OpenFile as seen from a program in the given folder: the suite folder is
// looked for above that folder.
bool OpenFileFromApplicationDirectory(const boost::filesystem::path& document,
                                      const boost::filesystem::path& applicationDirectory);

} // namespace Packhall::Linux
