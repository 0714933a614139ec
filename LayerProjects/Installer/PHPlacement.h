#pragma once
// Puts an unpacked solution in place, and takes an installed one away, so
// that the item is, at every moment a process may be killed, either its old
// version whole or its new version whole (or gone whole), its installed
// record saying which.
//
// The new content is staged beside the item's folder in the area folder
// (the same file system, so that renames move it), the new installed record
// beside the old one in Installed. A journal Installed/.<code>.commit then
// marks the commit; after it, renames put the staged folder and record in
// place (what stands at their names is moved aside first) and the old
// folder goes. A run started later finishes a commit whose journal it finds,
// holding the item's lock as every install does, and removes what an
// uncommitted attempt left. The journal names what the commit staged and
// the installed record it found: a commit whose item another user's
// installer or program uninstalled or installed anew since is dropped with
// what it staged, never finished over their work.
//
// An uninstall first renames the item's folder aside; that rename commits
// the removal. Then the uninstall descriptor goes and the folder aside is
// removed; a run started later removes any folder aside that is left.
//
// Names, all the agent's own (beginning with "." or "~"):
//   <area folder>/.<code>~new-XXXXXX   the staged content
//   <area folder>/.<code>~old-XXXXXX   the old content while it is replaced
//   <area folder>/.<code>~gone-XXXXXX  the content of an uninstall under way
//   Installed/.<code>.record           the staged installed record
//   Installed/.<code>.commit           the journal: area, new and old suffixes,
//                                      then (not in an earlier version's) the
//                                      identities (device:inode:birth time;
//                                      the device is not compared, as it may
//                                      change with a restart) of the staged
//                                      folder, the staged record and the
//                                      installed record the commit found
//                                      ("-": none)
//   Temp/~unpack-<uid>-XXXXXX          a package's private unpack folder
//   Installed/.<name>~aside-XXXXXX     what stood at a name renewed here and
//                                      could not be removed (another user's)
//
// The area and content folders are writable by every member of the
// product's group: every entry there is reached through folder descriptors
// (Jovix/JXSharedFolder.h), never through a link; a removal never leaves the
// folder it starts in.

#include "Jovix/JXSharedFolder.h"

#include <functional>
#include <string>

namespace Packhall {

// A new private folder (mode 0700) in Temp for unpacking one package, its
// name in Temp in `name`; not open, with the reason, when none can be made.
CJXSharedFolder MakeUnpackFolder(const CJXSharedFolder& temp, std::string& name, std::string& reason);

// Writes the new version into the (new, empty) staged folder; false with
// the reason when it could not.
typedef std::function<bool(const CJXSharedFolder& staged, std::string& reason)> FillStaged_t;

// How the placement of a solution ended.
enum class EPlacement_t {
    Placed,    // the new version and its record are in place
    NotPlaced, // not staged: nothing of it stays, the old version is untouched
    // Not staged either: an entry this user may not move stands at the
    // item's name (another user's, in a sticky folder, where only its owner
    // or an administrator may move it); `reason` says what and whose.
    Blocked,
    // Committed, but a step after the commit failed (`reason` says why and
    // where): the journal stays, and every later run tries to finish it.
    Unfinished,
    // Committed, but a step after the commit failed and the journal cannot
    // be kept for a later run: the new version is not wholly in place, and
    // nothing finishes it.
    Failed,
    // Committed, but a part it staged went before it was put in place
    // (another member took it away; `reason` says which): the commit is
    // undone, and the item is as it was before.
    Undone,
};

// Replaces <area folder>/<code> (`area` being the area folder's name below
// the content folder, empty for the content folder itself) with the folder
// <code> of `unpacked`, and Installed/<code>.phdx with `record`. The
// unpacked folder is moved when it lies on the same file system; otherwise
// `fill` writes the new version into the staged folder. Whatever stands at
// the names it renews (another member may have made a folder, a FIFO, a
// file or a link there) is moved aside, a link as a link, and removed as
// far as this user may; what of the old content or of such an entry cannot
// be removed stays aside, with a log line, and does not hold the install
// back. An entry at the item's name that this user may not move, whether
// it was there before or came after the commit, leaves the item as it was
// (Blocked). Placed only when the new content and its record are in place.
// The caller holds the item's lock.
EPlacement_t PlaceSolution(const CJXSharedFolder& unpacked, const CJXSharedFolder& areaFolder,
                           const std::string& area, const std::string& code, const std::string& record,
                           const FillStaged_t& fill, std::string& reason);

// How the removal of an installed solution's folder ended.
enum class ERemoval_t {
    Removed,  // renamed aside, the record dropped, removed
    Missing,  // no folder of the code: nothing to remove, the record dropped
    Refused,  // a link or a file stands at the code's name: left alone
    Failed,   // the file system refused; `reason` says why
    // Renamed aside and the record dropped, but files of it could not be
    // removed: they stay in the folder aside, which later runs remove once
    // they can; `reason` says why and where.
    Incomplete,
};

// Removes <area folder>/<code>: renames it aside, then calls `dropRecord`
// (which removes the uninstall descriptor), then removes the folder aside
// entry by entry, never following a link.
ERemoval_t RemoveSolution(const CJXSharedFolder& areaFolder, const std::string& code,
                          const std::function<bool()>& dropRecord, std::string& reason);

// At the start of a run: finishes every commit of this user whose journal
// is there, each under its item's lock (a commit whose lock another process
// holds, or whose entries cannot be looked at, is left for a later run),
// and drops, with what it staged, a commit whose item was uninstalled or
// installed anew since; a commit dropped puts the version installed before
// back where nothing took its place. A commit whose content an entry this
// user may not move keeps out is undone, and its user told once (unless
// the item is still queued, whose install tells). Removes what uncommitted
// attempts of this user left in the area folders, Installed and Temp, and
// the folders that uninstalls renamed aside.
void RecoverPlacements();

} // namespace Packhall
