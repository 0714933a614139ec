/*
 * Builds a search index that pairs words with identifiers, drawn from the installed content folder
 * and the catalogue's titles, and loads and saves it as a text file in the preferences folder.
 * Words and identifiers are numbered in two text pools, and each word owns a chain through pairs
 * that keeps insertion order, with first, last and count held in its postings entry. pairSet
 * answers whether a word and an identifier are already paired, without walking a chain. Every
 * public method takes the one mutex and calls the Locked helpers and the process walkers, which
 * expect it held. Searches build the index when it holds no pairs, and limits on pairs, distinct
 * texts and file bytes stop its growth.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JX_XMLDocument.h"
#include "Jovix/JX_XMLNode.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHText.h"
#include "Model/PHAvailableManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/SharedFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using namespace Packhall;

namespace {

// processFiles skips names with a leading '~', so this file is read by processIndex and never
// tokenized as a file name.
const char kIndexFileName[] = "index.txt";
const char kFolderIndexName[] = "~Index.scdx";

// Hyphens, slashes, apostrophes and '!' are not separators, so "anti-slip" stays one word; every
// separator is ASCII, so bytes of multi-byte UTF-8 never split a word.
bool IsSeparator(char c)
{
    switch (c) {
    case ',': case '.': case ':': case ';': case '?': case '(': case ')': case '[': case ']':
    case '\r': case '\n': case '\t': case '"': case ' ':
        return true;
    default:
        return false;
    }
}

// ASCII letters only: the bytes of multi-byte UTF-8 sequences stay as they are.
void LowerAscii(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

// The entries of a folder in the order the file system gives them; none when
// it cannot be listed.
std::vector<std::string> ListFolder(const CJXSharedFolder& folder)
{
    std::vector<std::string> names;
    // Any entries List put in before failing are dropped, so a folder that cannot be fully listed
    // is walked as empty.
    if (!folder.List(names))
        names.clear();
    return names;
}

bool IsRegularFile(const CJXSharedFolder& folder, const std::string& name)
{
    const std::optional<struct stat> status = folder.Status(name);
    return status && S_ISREG(status->st_mode);
}

// A line that holds a line break cannot be one record line of the file.
bool IsOneLine(std::string_view text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

} // namespace

KVPHWndSearch& KVPHWndSearch::getInstance()
{
    static KVPHWndSearch instance;
    return instance;
}

fs::path KVPHWndSearch::IndexFilePath()
{
    // Callers treat an empty path as no place to keep the index: load then returns and save
    // reports false.
    return PathManager::InFolder(PathManager::ProvidePreferencesDirectory(), kIndexFileName);
}

std::size_t KVPHWndSearch::size()
{
    std::lock_guard<std::mutex> guard(lock);
    return pairs.size();
}

void KVPHWndSearch::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    clearLocked();
}

void KVPHWndSearch::clearLocked()
{
    words.Clear();
    identifiers.Clear();
    // Swapping with empty vectors frees their memory, which clear() would keep as capacity; full
    // and refusedVersion are left as they are.
    std::vector<Postings>().swap(postings);
    std::vector<Pair>().swap(pairs);
    pairSet.Clear();
    fileBytes = 0;
}

bool KVPHWndSearch::addPair(std::string_view word, std::string_view identifier)
{
    // Bytes this pair adds to the saved file: both texts and their two line breaks, so "pump" and
    // "a17" give 4 + 3 + 2 = 9.
    const std::uint64_t bytes = word.size() + identifier.size() + 2;
    std::uint32_t wordNumber = words.Find(word);
    std::uint32_t identifierNumber = identifiers.Find(identifier);
    // Distinct texts counted as if the pair were added: a word or identifier not yet pooled adds
    // one each.
    const std::size_t texts = words.Size() + identifiers.Size() + (wordNumber == CJXTextPool::kNone) +
                              (identifierNumber == CJXTextPool::kNone);
    // A pair that would pass any limit is refused before anything changes, and the index is marked
    // full.
    if (pairs.size() >= SSharedFileLimits::kSearchIndexPairs || texts > SSharedFileLimits::kSearchIndexTexts ||
        fileBytes + bytes > SSharedFileLimits::kSearchIndex) {
        full = true;
        return false;
    }
    if (wordNumber == CJXTextPool::kNone)
        wordNumber = words.Add(word);
    if (identifierNumber == CJXTextPool::kNone)
        identifierNumber = identifiers.Add(identifier);
    const auto number = static_cast<std::uint32_t>(pairs.size());
    pairs.push_back({identifierNumber, CJXTextPool::kNone});
    // A word number equal to postings.size() is taken as a word with no chain yet; a word found
    // earlier gets the new pair linked after its last one.
    if (wordNumber == postings.size()) {
        postings.push_back({number, number, 1});
    } else {
        pairs[postings[wordNumber].last].next = number;
        postings[wordNumber].last = number;
        ++postings[wordNumber].count;
    }
    pairSet.Insert(PairKey(wordNumber, identifierNumber));
    fileBytes += bytes;
    return true;
}

template <typename Visit>
void KVPHWndSearch::forEachIdentifierOf(std::uint32_t word, Visit visit) const
{
    // Visits identifiers in the order their pairs were added; word must be a number from words,
    // because postings is indexed by it unchecked.
    for (std::uint32_t pair = postings[word].first; pair != CJXTextPool::kNone; pair = pairs[pair].next)
        visit(identifiers.Text(pairs[pair].identifier));
}

bool KVPHWndSearch::findMatchLocked(std::string_view word, std::string_view identifier) const
{
    const std::uint32_t wordNumber = words.Find(word);
    const std::uint32_t identifierNumber =
        wordNumber == CJXTextPool::kNone ? CJXTextPool::kNone : identifiers.Find(identifier);
    return identifierNumber != CJXTextPool::kNone && pairSet.Contains(PairKey(wordNumber, identifierNumber));
}

// Bytes must match exactly: the word is not lowercased here, so callers pass it folded as
// tokenizeLocked stores it.
bool KVPHWndSearch::find_match(const std::string& word, const std::string& identifier)
{
    std::lock_guard<std::mutex> guard(lock);
    return findMatchLocked(word, identifier);
}

void KVPHWndSearch::Tokenize(const std::string& text, const std::string& identifier)
{
    std::lock_guard<std::mutex> guard(lock);
    tokenizeLocked(text, identifier);
}

void KVPHWndSearch::tokenizeLocked(const std::string& text, const std::string& identifier)
{
    std::size_t start = 0;
    std::string word;
    // Runs while start <= size so the last word, which ends at the text's end rather than at a
    // separator, is taken too; "Big, red pump" gives "big", "red" and "pump", and the empty run
    // between ',' and ' ' is skipped.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        // Length counts bytes: "ox" is dropped, while two non-ASCII letters can reach three bytes
        // and be kept.
        if (end - start >= 3) {
            word.assign(text, start, end - start);
            LowerAscii(word);
            // A pair already present is not added again; a refusal when full is ignored and later
            // words are still tried.
            if (!findMatchLocked(word, identifier))
                addPair(word, identifier);
        }
        start = end + 1;
    }
}

void KVPHWndSearch::load()
{
    const fs::path file = IndexFilePath();
    if (file.empty())
        return;
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
    const std::string name = file.filename().string();
    // The status is read before the lock is taken, and its version is what a refusal is remembered
    // by.
    const std::optional<struct stat> status = folder.Status(name);
    std::lock_guard<std::mutex> guard(lock);
    // A file refused before leaves the index empty again, without a look and
    // without a word, until it is written anew.
    if (status && refusedVersion && SharedFileVersionOf(*status) == *refusedVersion) {
        clearLocked();
        return;
    }
    std::string bytes;
    if (!ReadSharedFile(folder, name, SSharedFileLimits::kSearchIndex, bytes)) {
        // Only a missing file keeps the index in memory. Any other failure empties it and, when
        // the status was read, refuses this version so that later loads skip it.
        if (errno == ENOENT)
            return; // no index yet: the one held stays
        clearLocked();
        if (status)
            refusedVersion = SharedFileVersionOf(*status);
        return;
    }
    clearLocked();
    // Lines of a word and an identifier in turn. A word line met at the end
    // of the file has no identifier after it and adds nothing; the last
    // identifier may lack its line break.
    const std::string_view text(bytes);
    // Room for every pair the file can hold, made at once: growing on the
    // way would hold the old room and the new together.
    const std::size_t most = std::min<std::size_t>(
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n') / 2 + 1),
        SSharedFileLimits::kSearchIndexPairs);
    // For "pump\na17\nred\na17\n", four line breaks give 4 / 2 + 1 = 3 slots for its two pairs;
    // the +1 covers a last identifier without a line break.
    pairs.reserve(most);
    pairSet.Reserve(most);
    const std::size_t texts = std::min(most, SSharedFileLimits::kSearchIndexTexts);
    // No text read from the file can be longer than the file itself, so its size bounds the bytes
    // either pool receives.
    words.Reserve(texts, bytes.size());
    identifiers.Reserve(texts, bytes.size());
    std::size_t start = 0;
    full = false;
    while (start < text.size()) {
        const std::size_t wordEnd = text.find('\n', start);
        // Stops at a word with no line break left, or one whose line break is the file's last
        // byte, since no identifier follows it.
        if (wordEnd == std::string::npos || wordEnd + 1 >= text.size())
            break;
        // An empty line gives an empty identifier, which save later leaves out.
        const std::size_t identifierEnd = std::min(text.find('\n', wordEnd + 1), text.size());
        // A refused pair stops the reading; full is then set, and the part already read is dropped
        // below rather than kept.
        if (!addPair(text.substr(start, wordEnd - start), text.substr(wordEnd + 1, identifierEnd - wordEnd - 1)))
            break;
        start = identifierEnd + 1;
    }
    // Unlike createIndexLocked, which keeps what fit, a file past the limits gives no index at all
    // until the file changes.
    if (full) {
        clearLocked();
        if (status)
            refusedVersion = SharedFileVersionOf(*status);
        JXLog(EJXLogLevel::Warning,
              "%s not read: it holds more than %zu pairs or %zu different words and identifiers, more than any "
              "real search index",
              JXLoggable(file.string()).c_str(), SSharedFileLimits::kSearchIndexPairs,
              SSharedFileLimits::kSearchIndexTexts);
    }
    const std::uint64_t size = bytes.size();
    // Swapping frees the read buffer before GiveBackMemoryOfReading is given its size.
    std::string().swap(bytes);
    GiveBackMemoryOfReading(size);
}

bool KVPHWndSearch::save()
{
    const fs::path file = IndexFilePath();
    if (file.empty())
        return false;
    std::string bytes;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Words in the order of their bytes as unsigned values, each with its
        // identifiers in the order they were added.
        std::vector<std::uint32_t> order(words.Size());
        for (std::uint32_t number = 0; number < order.size(); ++number)
            order[number] = number;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return words.Text(a) < words.Text(b); });
        bytes.reserve(static_cast<std::size_t>(fileBytes));
        for (const std::uint32_t number : order) {
            const std::string_view word = words.Text(number);
            // Words of two bytes or fewer are left out, and tokenizing never makes them; a line
            // break inside a text would shift the word and identifier alternation that load reads.
            if (word.size() <= 2 || !IsOneLine(word))
                continue;
            forEachIdentifierOf(number, [&](std::string_view identifier) {
                // An empty identifier is left out as well, so a file written here never holds an
                // empty identifier line.
                if (identifier.empty() || !IsOneLine(identifier))
                    return;
                bytes += word;
                bytes += '\n';
                bytes += identifier;
                bytes += '\n';
            });
        }
    }
    // Written through the open Preferences folder: a link planted in its
    // place or at the file's name is never followed.
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
    // The write happens after the lock is released, so searches do not wait on it; a folder that
    // cannot be opened makes save report false.
    return folder.IsOpen() && JXFileUtilities::WriteFileWholeIn(folder.Fd(), file.filename().string(), bytes, 0644);
}

void KVPHWndSearch::createIndex()
{
    std::lock_guard<std::mutex> guard(lock);
    createIndexLocked();
}

bool KVPHWndSearch::rebuildAndSave()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        clearLocked();
        createIndexLocked();
    }
    // save takes the lock itself, and one thread may not lock a std::mutex twice, so the block
    // above releases it first; save writes whatever the index holds by then.
    return save();
}

void KVPHWndSearch::createIndexLocked()
{
    // Adds to what the index holds without clearing it, and pairs already present are skipped;
    // rebuildAndSave clears first to get a fresh index.
    full = false;
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (preferences != nullptr) {
        const CJXString content = preferences->GetGallerinePath();
        if (!content.IsEmpty()) {
            // The content folder holds area folders, and each area holds solution folders whose
            // names are the identifiers; entries that are not folders are passed over at both
            // levels.
            const CJXSharedFolder folder = CJXSharedFolder::Open(StringToPath(content));
            for (const std::string& name : ListFolder(folder))
                if (const CJXSharedFolder area = folder.Folder(name); area.IsOpen())
                    processArea(area);
        }
    }
    // Catalogue titles are indexed even with no preferences manager or content folder.
    processCatalogue();
    // full may have been set by any pair refused above; every pair added before the limit stays in
    // the index.
    if (full)
        JXLog(EJXLogLevel::Warning,
              "the search index holds the most it may (%zu pairs, %zu different words and identifiers, %ju bytes "
              "in its file): words of the content folder and the catalogue's titles beyond them are not indexed",
              SSharedFileLimits::kSearchIndexPairs, SSharedFileLimits::kSearchIndexTexts,
              static_cast<std::uintmax_t>(SSharedFileLimits::kSearchIndex));
}

void KVPHWndSearch::processArea(const CJXSharedFolder& areaFolder)
{
    for (const std::string& name : ListFolder(areaFolder))
        if (const CJXSharedFolder solution = areaFolder.Folder(name); solution.IsOpen())
            processSolution(solution);
}

void KVPHWndSearch::processSolution(const CJXSharedFolder& solutionFolder)
{
    // Every word found in this folder or its subfolders is paired with the folder's own name.
    const std::string identifier = solutionFolder.Path().filename().string();
    processIndex(identifier, solutionFolder);
    // Files lying directly in the solution folder are not tokenized; only its ~Index.scdx and the
    // contents of its subfolders are. Subfolders with a leading '~' are skipped.
    for (const std::string& name : ListFolder(solutionFolder)) {
        if (name.rfind('~', 0) == 0)
            continue;
        if (const CJXSharedFolder folder = solutionFolder.Folder(name); folder.IsOpen())
            processSubdirectories(identifier, folder);
    }
}

void KVPHWndSearch::processSubdirectories(const std::string& identifier, const CJXSharedFolder& folder)
{
    processIndex(identifier, folder);
    processFiles(identifier, folder);
}

void KVPHWndSearch::processIndex(const std::string& identifier, const CJXSharedFolder& folder)
{
    // A folder without ~Index.scdx adds nothing here, and so does one whose index cannot be read
    // or has no root node.
    if (!folder.Status(kFolderIndexName))
        return;
    const std::unique_ptr<IJX_XMLDocument> document =
        ReadSharedDocument(folder, kFolderIndexName, SSharedFileLimits::kContentIndex);
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (root == nullptr)
        return;
    // Only the first node of each name is read, so a second Keywords node adds no words.
    for (const wchar_t* name : {L"Title", L"Keywords", L"Author", L"Company", L"Description"})
        processNode(root->FindFirstNode(name), identifier);
    const IJX_XMLNode* files = root->FindFirstNode(L"Files");
    if (files == nullptr)
        return;
    for (const IJX_XMLNode* file = files->FindFirstNode(L"File"); file != nullptr; file = files->FindNextNode()) {
        processNode(file->FindFirstNode(L"Title"), identifier);
        processNode(file->FindFirstNode(L"Description"), identifier);
    }
}

void KVPHWndSearch::processNode(const IJX_XMLNode* node, const std::string& identifier)
{
    if (node == nullptr)
        return;
    // Only the node's character data is used, in UTF-8, so its tokens match the byte form the
    // pools hold.
    const CJXString text = node->GetCharacters();
    if (!text.IsEmpty())
        tokenizeLocked(JXUtf8(text), identifier);
}

void KVPHWndSearch::processFiles(const std::string& identifier, const CJXSharedFolder& folder)
{
    for (const std::string& name : ListFolder(folder)) {
        // Skips names with a leading '~', such as ~Index.scdx, and anything that is not a regular
        // file, including folders and names whose status cannot be read.
        if (name.rfind('~', 0) == 0 || !IsRegularFile(folder, name))
            continue;
        // The name up to its last dot; a name that begins with its only dot
        // has an empty stem.
        const std::size_t dot = name.rfind('.');
        // "Pump Manual.pdf" gives "pump" and "manual"; "data.tar.gz" gives "data.tar", which
        // splits at its dot into "data" and "tar"; ".hidden" gives nothing.
        tokenizeLocked(dot == std::string::npos ? name : name.substr(0, dot), identifier);
    }
}

void KVPHWndSearch::processCatalogue()
{
    IPHAvailableManager* catalogue = IPHAvailableManager::GetInstance(ProductTypeAll);
    if (catalogue == nullptr)
        return;
    // Walked in identifier order: a walk by index position restarts from the
    // first item for every position.
    std::lock_guard<std::recursive_mutex> catalogueLock(catalogue->Io_mutex());
    // The catalogue lock is held for the whole walk because GetNextProduct takes no position; on
    // this path the index lock is taken before the catalogue's.
    for (const ISolutionInfo* item = catalogue->GetFirstProduct(); item != nullptr; item = catalogue->GetNextProduct()) {
        // Tokenizing splits at blanks and folds ASCII case itself, so every
        // word of the title is found.
        tokenizeLocked(JXUtf8(item->title), JXUtf8(item->identifier));
    }
}

std::optional<KVPHWndSearch::IdentifierSet> KVPHWndSearch::matchingIdentifiers(const std::vector<std::string>& searchWords)
{
    // nullopt means no word was searched for, because the list was empty or held only empty texts;
    // an empty set means some word matched nothing.
    std::optional<IdentifierSet> matches;
    std::lock_guard<std::mutex> guard(lock);
    for (std::string word : searchWords) {
        if (word.empty())
            continue;
        // The index is built here only when a non-empty word is given and the index holds no
        // pairs.
        if (pairs.empty())
            createIndexLocked();
        // Words are lowercased but not split, so a single entry "red pump" matches nothing.
        LowerAscii(word);
        const std::uint32_t wordNumber = words.Find(word);
        // Every word must match, so a word the index lacks leaves no identifier.
        if (wordNumber == CJXTextPool::kNone)
            return IdentifierSet();
        // The first word's identifiers seed the set, and each later word keeps only those paired
        // with it too: "red" {a, b} followed by "pump" {b, c} leaves {b}.
        if (!matches) {
            matches.emplace();
            forEachIdentifierOf(wordNumber, [&](std::string_view identifier) { matches->emplace(identifier); });
            continue;
        }
        std::erase_if(*matches, [&](const std::string& identifier) {
            const std::uint32_t identifierNumber = identifiers.Find(identifier);
            return identifierNumber == CJXTextPool::kNone
                || !pairSet.Contains(PairKey(wordNumber, identifierNumber));
        });
    }
    return matches;
}

bool KVPHWndSearch::filterList(KVPHGroupedList& list, std::string word)
{
    // An empty word filters nothing, leaves the list untouched and answers false.
    if (word.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (pairs.empty())
        createIndexLocked();
    LowerAscii(word);
    // Each row's identifier is looked up in the UTF-8 form the index holds:
    // among the word's identifiers when they are fewer than the rows (a
    // small table, quick to make and to search), in the whole index
    // otherwise.
    const std::uint32_t wordNumber = words.Find(word);
    std::size_t rows = 0;
    for (const KVPHGroup& group : list)
        rows += group.items.size();
    std::optional<std::unordered_set<std::string_view, SJXKeyedHash>> ofWord;
    // A word paired with 5 identifiers against 200 rows builds a 5-entry set; with 300
    // identifiers, each row is looked up in the pools instead.
    if (wordNumber != CJXTextPool::kNone && postings[wordNumber].count < rows) {
        ofWord.emplace(postings[wordNumber].count);
        forEachIdentifierOf(wordNumber, [&](std::string_view identifier) { ofWord->insert(identifier); });
    }
    // A word the index lacks drops every row, so the list ends empty and false is returned.
    const auto dropped = [&](const KVPHListItem& item) {
        if (ofWord)
            return !ofWord->contains(item.identifierUtf8);
        const std::uint32_t identifierNumber =
            wordNumber == CJXTextPool::kNone ? CJXTextPool::kNone : identifiers.Find(item.identifierUtf8);
        return identifierNumber == CJXTextPool::kNone || !pairSet.Contains(PairKey(wordNumber, identifierNumber));
    };
    // Groups left without rows are removed, so an empty list means that no row matched.
    for (auto group = list.begin(); group != list.end();) {
        std::erase_if(group->items, dropped);
        if (group->items.empty())
            group = list.erase(group);
        else
            ++group;
    }
    return !list.empty();
}
