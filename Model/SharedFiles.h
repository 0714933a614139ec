#pragma once

// The files of the shared product and content folders that the programs read
// whole. Any member of the product's group may plant one of them, so each is
// read through the one way in (Jovix/JXSharedFolder.h): never through a link,
// never waiting on a FIFO, only a regular file, and never larger than the
// limit of its kind. A refusal for size is said in one log line.

#include "Jovix/JXSharedFolder.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <sys/stat.h>
#include <sys/types.h>

class IJX_XMLDocument;

namespace Packhall {

// The largest file of each kind that is read and, where its entries are
// kept, the most entries it may hold. Each is fitted to what a catalogue
// sends (the figures beside each: what the update checker and the window
// write; for the lists that grow with the catalogue, for one of 100,000
// items, which the limits take about twice over), so that a file another
// member planted at the limits costs a program a few tens of MB at most,
// during and after its reading. A file beyond a limit is not taken, and said
// so once per version of the file.
struct SSharedFileLimits {
    // One item's descriptor in a queue or the catalogue (Available,
    // Selected, Downloaded, Installed, Uninstall, Preselected): a few
    // kilobytes.
    static constexpr std::uint64_t kDescriptor = Linux::kQueueDescriptorSizeLimit;
    // The items of one descriptor file: one in every descriptor a program
    // writes. A file of more is no descriptor (each item would become a
    // record of its collection).
    static constexpr std::size_t kDescriptorItems = 16;
    // The area list: tens of areas, each with its title and description in
    // a few languages, some tens of kilobytes.
    static constexpr std::uint64_t kAreaList = std::uint64_t(1) << 20;
    // Areas of the area list (each is an item record).
    static constexpr std::size_t kAreas = 1000;
    // The category list: one entry per item, 7.4 MB for 100,000 items.
    static constexpr std::uint64_t kCategoryList = std::uint64_t(16) << 20;
    // Entries of the category list.
    static constexpr std::size_t kCategories = 200000;
    // The search index "index.txt" of the Preferences folder: 8.5 MB and
    // 555,000 pairs of a word and an identifier for 100,000 items of which
    // a fifth are installed (bench/PageContent).
    static constexpr std::uint64_t kSearchIndex = std::uint64_t(16) << 20;
    // Pairs of the search index, and different words and identifiers in
    // them (some 200,000 for 100,000 items), whether read from the file or
    // made from the content folder's index documents and the catalogue's
    // titles.
    static constexpr std::size_t kSearchIndexPairs = 1000000;
    static constexpr std::size_t kSearchIndexTexts = 500000;
    // An index document "~Index.scdx" of the content folder: one per area
    // and per folder of a solution, a few kilobytes.
    static constexpr std::uint64_t kContentIndex = std::uint64_t(1) << 20;
    // A news document of the user's own news folder.
    static constexpr std::uint64_t kNews = std::uint64_t(4) << 20;
    // The status file "error" and the sign-in number "P": a few bytes.
    static constexpr std::uint64_t kStatus = 4096;
    // The installation id "UV.plist" of the maker folder: a few hundred
    // bytes.
    static constexpr std::uint64_t kInstallationId = std::uint64_t(64) << 10;

    // The most elements a document of a shared file of that limit may hold:
    // one for every 16 bytes of the limit, far more than any real document
    // holds (a real descriptor of 2 KB holds about ten). Each element of a
    // document's tree costs a few hundred bytes however few bytes its text
    // takes, so the tree of a file at its limit costs at most about twenty
    // times the limit.
    static constexpr std::size_t ElementsOf(std::uint64_t limit) { return static_cast<std::size_t>(limit / 16); }
};

// What tells one version of a file from another: its modification time to
// the nanosecond, its size and its identity (device and inode). A file that
// was refused is not looked at again, nor the refusal said again, until its
// version changes.
using SharedFileVersion = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t, std::uint64_t>;
SharedFileVersion SharedFileVersionOf(const struct stat& status);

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
// cannot be read, is not well-formed or holds more elements than a document
// of its limit may (SSharedFileLimits::ElementsOf).
std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const CJXSharedFolder& folder, const std::string& name,
                                                    std::uint64_t limit);
std::unique_ptr<IJX_XMLDocument> ReadSharedDocument(const boost::filesystem::path& file, std::uint64_t limit);
// The bytes of such a file, read by the caller, parsed the same way.
std::unique_ptr<IJX_XMLDocument> ParseSharedDocument(const std::string& bytes, std::uint64_t limit);

// After a reader let go of what it made while reading a shared file of
// `size` bytes: when that may have been megabytes, the memory freed is given
// back to the system (the C library keeps freed memory below blocks still in
// use for the program's life otherwise).
void GiveBackMemoryOfReading(std::uint64_t size);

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
