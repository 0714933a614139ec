#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndSearch.h"

#include "Jovix/JXFileUtilities.h"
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
#include <memory>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using namespace Packhall;

namespace {

const char kIndexFileName[] = "index.txt";
const char kFolderIndexName[] = "~Index.scdx";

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
bool IsOneLine(const std::string& text)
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
    return PathManager::InFolder(PathManager::ProvidePreferencesDirectory(), kIndexFileName);
}

std::size_t KVPHWndSearch::size()
{
    std::lock_guard<std::mutex> guard(lock);
    return pairs;
}

void KVPHWndSearch::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    words.clear();
    pairs = 0;
}

void KVPHWndSearch::addPair(const std::string& word, const std::string& identifier)
{
    Postings& postings = words[word];
    postings.ordered.push_back(identifier);
    postings.lookup.insert(identifier);
    ++pairs;
}

bool KVPHWndSearch::findMatchLocked(const std::string& word, const std::string& identifier) const
{
    auto found = words.find(word);
    return found != words.end() && found->second.lookup.find(identifier) != found->second.lookup.end();
}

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
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        if (end - start >= 3) {
            std::string word = text.substr(start, end - start);
            LowerAscii(word);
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
    std::string bytes;
    if (!ReadSharedFile(file, SSharedFileLimits::kSearchIndex, bytes) && errno == ENOENT)
        return;
    std::lock_guard<std::mutex> guard(lock);
    words.clear();
    pairs = 0;
    // Lines of a word and an identifier in turn. A word line met at the end
    // of the file has no identifier after it and adds nothing; the last
    // identifier may lack its line break.
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t wordEnd = bytes.find('\n', start);
        if (wordEnd == std::string::npos || wordEnd + 1 >= bytes.size())
            break;
        const std::size_t identifierEnd = std::min(bytes.find('\n', wordEnd + 1), bytes.size());
        addPair(bytes.substr(start, wordEnd - start), bytes.substr(wordEnd + 1, identifierEnd - wordEnd - 1));
        start = identifierEnd + 1;
    }
}

bool KVPHWndSearch::save()
{
    const fs::path file = IndexFilePath();
    if (file.empty())
        return false;
    std::string bytes;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [word, postings] : words) {
            if (word.size() <= 2 || !IsOneLine(word))
                continue;
            for (const std::string& identifier : postings.ordered) {
                if (identifier.empty() || !IsOneLine(identifier))
                    continue;
                bytes += word;
                bytes += '\n';
                bytes += identifier;
                bytes += '\n';
            }
        }
    }
    // Written through the open Preferences folder: a link planted in its
    // place or at the file's name is never followed.
    const CJXSharedFolder folder = CJXSharedFolder::Open(file.parent_path());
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
        words.clear();
        pairs = 0;
        createIndexLocked();
    }
    return save();
}

void KVPHWndSearch::createIndexLocked()
{
    IPreferencesManager* preferences = IPreferencesManager::GetInstance();
    if (preferences != nullptr) {
        const CJXString content = preferences->GetGallerinePath();
        if (!content.IsEmpty()) {
            const CJXSharedFolder folder = CJXSharedFolder::Open(StringToPath(content));
            for (const std::string& name : ListFolder(folder))
                if (const CJXSharedFolder area = folder.Folder(name); area.IsOpen())
                    processArea(area);
        }
    }
    processCatalogue();
}

void KVPHWndSearch::processArea(const CJXSharedFolder& areaFolder)
{
    for (const std::string& name : ListFolder(areaFolder))
        if (const CJXSharedFolder solution = areaFolder.Folder(name); solution.IsOpen())
            processSolution(solution);
}

void KVPHWndSearch::processSolution(const CJXSharedFolder& solutionFolder)
{
    const std::string identifier = solutionFolder.Path().filename().string();
    processIndex(identifier, solutionFolder);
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
    if (!folder.Status(kFolderIndexName))
        return;
    const std::unique_ptr<IJX_XMLDocument> document =
        ReadSharedDocument(folder, kFolderIndexName, SSharedFileLimits::kContentIndex);
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (root == nullptr)
        return;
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
    const CJXString text = node->GetCharacters();
    if (!text.IsEmpty())
        tokenizeLocked(JXUtf8(text), identifier);
}

void KVPHWndSearch::processFiles(const std::string& identifier, const CJXSharedFolder& folder)
{
    for (const std::string& name : ListFolder(folder)) {
        if (name.rfind('~', 0) == 0 || !IsRegularFile(folder, name))
            continue;
        // The name up to its last dot; a name that begins with its only dot
        // has an empty stem.
        const std::size_t dot = name.rfind('.');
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
    for (const ISolutionInfo* item = catalogue->GetFirstProduct(); item != nullptr; item = catalogue->GetNextProduct()) {
        // Tokenizing splits at blanks and folds ASCII case itself, so every
        // word of the title is found.
        tokenizeLocked(JXUtf8(item->title), JXUtf8(item->identifier));
    }
}

std::optional<KVPHWndSearch::IdentifierSet> KVPHWndSearch::matchingIdentifiers(const std::vector<std::string>& searchWords)
{
    std::optional<IdentifierSet> matches;
    std::lock_guard<std::mutex> guard(lock);
    for (std::string word : searchWords) {
        if (word.empty())
            continue;
        if (pairs == 0)
            createIndexLocked();
        LowerAscii(word);
        const auto found = words.find(word);
        if (found == words.end())
            return IdentifierSet();
        if (!matches) {
            matches = found->second.lookup;
            continue;
        }
        std::erase_if(*matches, [&](const std::string& identifier) { return !found->second.lookup.contains(identifier); });
    }
    return matches;
}

bool KVPHWndSearch::filterList(KVPHGroupedList& list, std::string word)
{
    if (word.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (pairs == 0)
        createIndexLocked();
    LowerAscii(word);
    // Each row's identifier is looked up in the UTF-8 form the index holds.
    const auto found = words.find(word);
    const auto dropped = [&](const KVPHListItem& item) {
        return found == words.end() || !found->second.lookup.contains(item.identifierUtf8);
    };
    for (auto group = list.begin(); group != list.end();) {
        std::erase_if(group->items, dropped);
        if (group->items.empty())
            group = list.erase(group);
        else
            ++group;
    }
    return !list.empty();
}
