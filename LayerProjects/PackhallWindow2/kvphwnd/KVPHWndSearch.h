#pragma once
// The word index behind the window's search field: lower-case words of the
// installed content (folder index documents and content file names) and of
// every catalogue title, each paired with the item identifiers it was found
// under. The update checker builds it and saves it to "index.txt" in the
// Preferences folder; the window application loads that file and narrows its
// lists with it.
//
// One process-wide object. Every operation holds the index's own lock; the
// catalogue's lock is taken inside it (while building), never the other way
// round.
//
// Another member may write "index.txt" and the content folder's index
// documents: the index holds no more pairs, different words and identifiers,
// or bytes of its file than an index of a catalogue twice as large as any
// (Model/SharedFiles.h), read or built, and keeps each word and identifier
// once, a pair as two numbers.

#include "Jovix/JXKeyedHash.h"
#include "Jovix/JXTextPool.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHGroupedList.h"
#include "Model/SharedFiles.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

class CJXSharedFolder;
class IJX_XMLNode;

class KVPHWndSearch {
public:
    static KVPHWndSearch& getInstance();

    // Replaces the index by the content of "index.txt" when the file exists;
    // a file that cannot be read, or is refused as any shared file can be
    // (a link, a FIFO, larger than any real index, of more pairs or words
    // and identifiers than an index holds), leaves the index empty. A
    // refusal is said once per version of the file.
    void load();
    // Writes the index to "index.txt" whole (temporary file renamed into
    // place); false when it could not be written.
    bool save();
    // Adds the words of the content folder and of the catalogue titles.
    void createIndex();
    // The update checker's rebuild: empties the index, builds it from the
    // content folder and the catalogue, and saves it. Needs no window.
    bool rebuildAndSave();

    // Identifiers in UTF-8, looked up by string views; the file chooses
    // them, so they are placed by the keyed hash.
    typedef std::unordered_set<std::string, SJXKeyedHash, std::equal_to<>> IdentifierSet;

    // The identifiers indexed under every one of the words (case-folded for
    // ASCII; empty words are passed over); nothing when no word is left.
    // Builds the index in memory first when it is empty, as filterList does,
    // so that a list copied with only these items and then filtered by the
    // same words is the list filtered alone.
    std::optional<IdentifierSet> matchingIdentifiers(const std::vector<std::string>& searchWords);

    // Keeps only the items indexed under the word (case-folded for ASCII) and
    // drops the groups left empty; an empty word changes nothing and answers
    // false. Builds the index in memory first when it is empty. Answers
    // whether any group is left.
    bool filterList(KVPHGroupedList& list, std::string word);

    // Indexes the words of a UTF-8 text under the identifier.
    void Tokenize(const std::string& text, const std::string& identifier);
    // Whether the exact pair is indexed.
    bool find_match(const std::string& word, const std::string& identifier);

    // The path of "index.txt"; empty when the Preferences folder is unknown.
    static boost::filesystem::path IndexFilePath();
    // Number of (word, identifier) pairs held.
    std::size_t size();
    void clear();

    KVPHWndSearch(const KVPHWndSearch&) = delete;
    KVPHWndSearch& operator=(const KVPHWndSearch&) = delete;

private:
    KVPHWndSearch() = default;

    // One pair in the order pairs were added: its identifier, and the next
    // pair of the same word.
    struct Pair {
        std::uint32_t identifier;
        std::uint32_t next;
    };
    // The first and the last pair of a word, and how many it has.
    struct Postings {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t count;
    };

    void createIndexLocked();
    void clearLocked();
    void tokenizeLocked(const std::string& text, const std::string& identifier);
    // Adds the pair (a second time too, as a file may hold it twice); false,
    // and nothing added, when the index is full (its pairs, its words and
    // identifiers, or the bytes of its file, at their limit).
    bool addPair(std::string_view word, std::string_view identifier);
    bool findMatchLocked(std::string_view word, std::string_view identifier) const;
    // Calls `visit` with each identifier of the word, in the order added.
    template <typename Visit>
    void forEachIdentifierOf(std::uint32_t word, Visit visit) const;

    // The content folder is walked through folder descriptors: a link at
    // any level is not followed, an index document is read as every shared
    // file is (Model/SharedFiles.h).
    void processArea(const CJXSharedFolder& areaFolder);
    void processSolution(const CJXSharedFolder& solutionFolder);
    void processSubdirectories(const std::string& identifier, const CJXSharedFolder& folder);
    void processIndex(const std::string& identifier, const CJXSharedFolder& folder);
    void processFiles(const std::string& identifier, const CJXSharedFolder& folder);
    void processNode(const IJX_XMLNode* node, const std::string& identifier);
    void processCatalogue();

    // A pair's key in `pairSet`: its word's and its identifier's numbers.
    static std::uint64_t PairKey(std::uint32_t word, std::uint32_t identifier)
    {
        return std::uint64_t(word) << 32 | identifier;
    }

    std::mutex lock;
    // The words and the identifiers, each held once: a pair is their numbers.
    CJXTextPool words;
    CJXTextPool identifiers;
    std::vector<Postings> postings; // by word number
    std::vector<Pair> pairs;        // in the order added
    CJXKeySet pairSet;              // every pair once, for look-ups
    // The bytes the pairs take in the file (a word, an identifier, two line
    // breaks each): an index never holds more than its file may.
    std::uint64_t fileBytes = 0;
    // A build that met the limits (said once a build).
    bool full = false;
    // The version of the file refused last.
    std::optional<Packhall::SharedFileVersion> refusedVersion;
};
