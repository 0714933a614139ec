#pragma once
// Puts an unpacked solution in place so that the item is, at every moment a
// process may be killed, either its old version whole or its new version
// whole, its installed record saying which.
//
// The new content is staged beside the item's folder in the area folder
// (the same file system, so that renames move it), the new installed record
// beside the old one in Installed. A journal Installed/.<code>.commit then
// marks the commit; after it, renames put the staged folder and record in
// place and the old folder goes. A run started later finishes a commit whose
// journal it finds and removes what an uncommitted attempt left.
//
// Names, all the agent's own (beginning with "." or "~"):
//   <area folder>/.<code>~new-XXXXXX   the staged content
//   <area folder>/.<code>~old-XXXXXX   the old content while it is replaced
//   Installed/.<code>.record           the staged installed record
//   Installed/.<code>.commit           the journal: area, new and old suffixes
//   Temp/~unpack-<uid>-XXXXXX          a package's private unpack folder

#include <boost/filesystem/path.hpp>

#include <string>

namespace Packhall {

// A new private folder (mode 0700) in Temp for unpacking one package; empty
// with the reason when none can be made.
boost::filesystem::path MakeUnpackFolder(const boost::filesystem::path& temp, std::string& reason);

// Replaces <areaFolder>/<code> (where `area` is the area folder's name below
// the content folder, empty for the content folder itself) with the folder
// `unpacked`, and Installed/<code>.phdx with a copy of `recordSource`. The
// unpacked folder is moved when it lies on the same file system, copied
// otherwise. False with the reason when the new version could not be staged:
// then nothing of it stays and the old version is untouched.
bool PlaceSolution(const boost::filesystem::path& unpacked, const std::string& area, const std::string& code,
                   const boost::filesystem::path& recordSource, std::string& reason);

// At the start of a run: finishes every commit whose journal is there, and
// removes what uncommitted attempts of this user left in the area folders,
// Installed and Temp.
void RecoverPlacements();

} // namespace Packhall
