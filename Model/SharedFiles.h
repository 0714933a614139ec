#pragma once

// The files of the shared product and content folders that the programs read
// whole. Any member of the product's group may plant one of them, so each is
// read through the one way in (Jovix/JXSharedFolder.h): never through a link,
// never waiting on a FIFO, only a regular file, and never larger than the
// limit of its kind. A refusal for size is said in one log line.

#include "Jovix/JXSharedFolder.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

class IJX_XMLDocument;

namespace Packhall {

// The largest file of each kind that is read. Each is far above what a real
// catalogue of 100,000 items writes (the figures beside each: what the
// update checker and the window write for such a catalogue).
struct SSharedFileLimits {
    // One item's descriptor in a queue or the catalogue (Available,
    // Selected, Downloaded, Installed, Uninstall, Preselected).
    static constexpr std::uint64_t kDescriptor = Linux::kQueueDescriptorSizeLimit;
    // The category and area lists: the category list holds one entry per
    // item, 7.4 MB for 100,000 items.
    static constexpr std::uint64_t kList = std::uint64_t(64) << 20;
    // The search index "index.txt" of the Preferences folder: 8.5 MB for
    // 100,000 items of which a fifth are installed (bench/PageContent).
    static constexpr std::uint64_t kSearchIndex = std::uint64_t(64) << 20;
    // An index document "~Index.scdx" of the content folder: one per area
    // and per folder of a solution, a few kilobytes.
    static constexpr std::uint64_t kContentIndex = std::uint64_t(4) << 20;
    // A news document of the News folder.
    static constexpr std::uint64_t kNews = std::uint64_t(4) << 20;
    // The status file "error" and the sign-in number "P": a few bytes.
    static constexpr std::uint64_t kStatus = 4096;
    // The installation id "UV.plist" of the maker folder: a few hundred
    // bytes.
    static constexpr std::uint64_t kInstallationId = std::uint64_t(64) << 10;
};

// The whole of the file `name` of `folder`, refused as said above (and when
// `owner` is given and another user owns it); false when it is refused or
// cannot be read.
bool ReadSharedFile(const CJXSharedFolder& folder, const std::string& name, std::uint64_t limit, std::string& bytes,
                    std::optional<uid_t> owner = std::nullopt);
// The same for a file given by its path (its folder opened as
// CJXSharedFolder::Open does).
bool ReadSharedFile(const boost::filesystem::path& file, std::uint64_t limit, std::string& bytes,
                    std::optional<uid_t> owner = std::nullopt);
// The same under the given rules (their size limit included): a file whose
// bytes are copied on, where other users could read the copy, must have no
// second name (a hard link to someone's private file).
bool ReadSharedFile(const CJXSharedFolder& folder, const std::string& name, const SJXEntryRules& rules,
                    std::string& bytes);

// Such a file parsed as an immutable XML document; null when it is refused,
// cannot be read or is not well-formed.
std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const CJXSharedFolder& folder, const std::string& name,
                                                    std::uint64_t limit);
std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const boost::filesystem::path& file, std::uint64_t limit);

// Copies a descriptor of one shared folder into another, whole (a temporary
// file renamed into place, so a program watching the target never reads
// half of it; mode 0644, for every user's programs). The source is read as
// above with no second name allowed, at most a descriptor's size; whatever
// was planted at the target's name is replaced, never written through.
bool CopySharedDescriptor(const CJXSharedFolder& from, const std::string& name, const CJXSharedFolder& to,
                          const std::string& newName);

// Removes every entry of a shared folder, through its descriptor and at any
// depth: a link is removed as a link, never followed, and nothing outside
// the folder is touched; the folder itself stays. False when the folder
// cannot be opened (a link in its place is not) or an entry stays.
bool EmptySharedFolder(const boost::filesystem::path& folder);

} // namespace Packhall
